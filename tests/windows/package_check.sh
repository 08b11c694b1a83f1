#!/usr/bin/env bash
# The Windows release files as a user gets them: the zip and the MSI hold
# stripped programs (their debug information in the -debug zip beside
# them), each program with a version block of the build's version and a
# manifest of the same version, and README.txt with Windows line ends.
#   package_check.sh WINDOWS_BUILD_DIR VERSION
# Prints the sizes of the shipped programs.
set -uo pipefail
win=$(cd "$1" && pwd)
version=$2
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
work=$(mktemp -d /tmp/zevlink-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

zip=$win/zevlink-$version-win64.zip
msi=$win/zevlink-$version-win64.msi
debug=$win/zevlink-$version-win64-debug.zip
for f in "$zip" "$msi" "$debug"; do [ -f "$f" ] || fail "no $f"; done
[ "$failures" -eq 0 ] || exit 1

mkdir -p "$work/zip" "$work/msi" "$work/debug"
(cd "$work/zip" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
(cd "$work/debug" && cmake -E tar xf "$debug") || fail "cannot unpack $debug"
(cd "$work/msi" && msiextract "$msi" >/dev/null) || fail "cannot unpack $msi"
listing=$(cd "$work/zip" && find . -type f)
for f in zevlink.exe zevlink-cli.exe ZVFWIMG5.102 ZVLOGIC0.003 README.txt; do
  grep -q "/$f\$" <<<"$listing" || fail "$zip lacks $f"
done

# The manifest's assembly version for 1.02 is 1.2.0.0.
manifest_version=$(awk -F. '{ printf "%d.%d.0.0", $1, $2 }' <<<"$version")
for kind in zip msi; do
  for program in zevlink zevlink-cli; do
    exe=$(find "$work/$kind" -name "$program.exe" | head -1)
    [ -n "$exe" ] || { fail "$kind: no $program.exe"; continue; }
    sections=$(x86_64-w64-mingw32-objdump -h "$exe")
    ! grep -q '\.debug_' <<<"$sections" || fail "$kind: $program.exe carries debug information"
    grep -q '\.gnu_debuglink' <<<"$sections" || fail "$kind: $program.exe does not name its debug file"
    # The version block's texts are UTF-16.
    texts=$(strings -el "$exe")
    for pair in "CompanyName:Quorvex" "FileVersion:$version" "ProductVersion:$version" \
                "OriginalFilename:$program.exe" "ProductName:zevlink"; do
      grep -A1 -x "${pair%%:*}" <<<"$texts" | grep -qx "${pair#*:}" ||
        fail "$kind: $program.exe has no ${pair%%:*} ${pair#*:} in its version block"
    done
    grep -q "FileDescription" <<<"$texts" || fail "$kind: $program.exe has no FileDescription"
    # Not grep -q: with pipefail, strings killed by the closed pipe would fail the check.
    strings "$exe" | grep "assemblyIdentity type=\"win32\" name=\"Quorvex.$program\" version=\"$manifest_version\"" >/dev/null ||
      fail "$kind: $program.exe's manifest is not of version $manifest_version"
    debugfile=$(find "$work/debug" -name "$program.exe.debug" | head -1)
    [ -n "$debugfile" ] && x86_64-w64-mingw32-objdump -h "$debugfile" | grep '\.debug_info' >/dev/null ||
      fail "no debug information for $program.exe in $debug"
    [ "$kind" = zip ] && echo "$program.exe: $(stat -c %s "$exe") bytes (debug information: $(stat -c %s "$debugfile") bytes)"
  done
  readme=$(find "$work/$kind" -name README.txt | head -1)
  if [ -z "$readme" ]; then
    fail "$kind: no README.txt"
  else
    lines=$(wc -l <"$readme")
    crlf=$(grep -c $'\r$' "$readme")
    [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] || fail "$kind: README.txt has $crlf CRLF ends in $lines lines"
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "release files: $(stat -c %s "$zip") bytes zip, $(stat -c %s "$msi") bytes msi"
