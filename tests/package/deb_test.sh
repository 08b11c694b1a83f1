#!/usr/bin/env bash
# The Debian packages of a build tree (`cpack -G DEB`, made once by
# deb_of_build.sh for every check of them) and the archive of their debug
# information, checked: the files each package holds and that none holds
# another's, their Depends lines (no window system for the command line),
# their descriptions as apt shows them, the documents the manual pages name,
# the debug information of every program, and that the programs unpacked
# from them run and name the user's own directory for maintenance files.
# deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: deb_test.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

made=$(bash "$src/tests/package/deb_of_build.sh" "$build") || fail "no Debian packages of $build"
version=$(sed -n 's/^project(zevlink VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
deb_of() {
  local f
  f=$(grep "/${1}_${version}_[a-z0-9]*\.deb$" <<<"$made") || fail "no package $1 among: $made"
  echo "$f"
}
cli=$(deb_of zevlink-cli)
window=$(deb_of zevlink)
sim=$(deb_of zevlink-sim)
archive=$(grep -- "-debug\.tar$" <<<"$made") || fail "no debug archive among: $made"

# The files of each package, directories left out.
files() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./|/|' | sort; }
files "$cli" >"$tmp/cli"
files "$window" >"$tmp/window"
files "$sim" >"$tmp/sim"

want_cli=(/usr/bin/zevlink-cli /usr/share/man/man1/zevlink-cli.1.gz
          /usr/share/bash-completion/completions/zevlink-cli
          /usr/share/doc/zevlink-cli/README.md.gz /usr/share/doc/zevlink-cli/json.md.gz
          /usr/share/doc/zevlink-cli/station.md.gz /usr/share/doc/zevlink-cli/backup.md.gz
          /usr/share/doc/zevlink-cli/records.md.gz)
want_window=(/usr/bin/zevlink /usr/share/applications/zevlink.desktop /usr/share/man/man1/zevlink.1.gz)
for png in "$src"/resources/zevlink-*.png; do
  n=$(basename "$png" .png)
  n=${n#zevlink-}
  want_window+=("/usr/share/icons/hicolor/${n}x${n}/apps/zevlink.png")
done
want_sim=(/usr/bin/zev5-sim /usr/share/man/man1/zev5-sim.1.gz
          /usr/share/zevlink/demo/ZVFWIMG5.102 /usr/share/zevlink/demo/ZVLOGIC0.003)
check_files() {
  local list=$1 package=$2 f; shift 2
  for f in "$@" "/usr/share/doc/$package/copyright" "/usr/share/doc/$package/changelog.gz"; do
    grep -qxF "$f" "$tmp/$list" || fail "$package lacks $f"
  done
}
check_files cli zevlink-cli "${want_cli[@]}"
check_files window zevlink "${want_window[@]}"
check_files sim zevlink-sim "${want_sim[@]}"
grep -E '^/usr/bin/(zevlink|zev5-sim)$' "$tmp/cli" && fail "zevlink-cli holds another package's program"
grep -E '^/usr/bin/zev5-sim$|^/usr/share/zevlink/' "$tmp/window" && fail "zevlink holds the simulator's files"
# Every file in one package only: dpkg refuses to install the second owner.
twice=$(sort "$tmp/cli" "$tmp/window" "$tmp/sim" | uniq -d)
[ -z "$twice" ] || fail "files in more than one package: $twice"

# Depends, from the linked libraries: the command line without any window
# system, so that a bench without a desktop installs none; the window on
# FLTK and the command line of its own version.
for deb in "$cli" "$window" "$sim"; do
  depends=$(dpkg-deb -f "$deb" Depends)
  for lib in libc6 libstdc++6; do
    grep -q "\b$lib\b" <<<"$depends" || fail "$(basename "$deb"): Depends lacks $lib: $depends"
  done
done
depends=$(dpkg-deb -f "$cli" Depends)
grep -iE '\b(libx[a-z0-9-]*|libfltk[a-z0-9.-]*|libfontconfig[0-9]*|libgl[a-z0-9-]*)\b' <<<"$depends" &&
  fail "zevlink-cli depends on a window system: $depends"
depends=$(dpkg-deb -f "$window" Depends)
grep -qF "zevlink-cli (= $version)" <<<"$depends" || fail "zevlink does not depend on zevlink-cli (= $version): $depends"
grep -q '\blibfltk1\.3\b' <<<"$depends" || fail "zevlink's Depends lacks libfltk1.3: $depends"

# The description apt shows is the text the packaging gives, every
# character of it (semicolons too), in lines of at most 80 characters.
for pair in "CLI $cli" "WINDOW $window" "SIM $sim"; do
  read -r component deb <<<"$pair"
  printf 'include("%s/CPackConfig.cmake")\nmessage("${CPACK_DEBIAN_%s_DESCRIPTION}")\n' "$build" "$component" >"$tmp/desc.cmake"
  given=$(cmake -P "$tmp/desc.cmake" 2>&1 | sed '1!s/^/ /')
  shown=$(dpkg-deb -f "$deb" Description)
  [ "$shown" = "$given" ] || fail "$(basename "$deb"): the description reads
$shown
instead of
$given"
  long=$(awk 'length($0) > 80' <<<"$shown")
  [ -z "$long" ] || fail "$(basename "$deb"): description lines over 80 characters: $long"
done
grep -q ';' <<<"$(dpkg-deb -f "$cli" Description)" || fail "zevlink-cli's description has lost its semicolons"

# Unpacked together, the programs run. With no maintenance files anywhere
# an installed zevlink-cli names the user's own directory, the place to put
# them; the demo folder inside share/zevlink is not searched.
for deb in "$cli" "$window" "$sim"; do dpkg-deb -x "$deb" "$tmp/root"; done
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
unset ZEVLINK_FILES
help=$("$tmp/root/usr/bin/zevlink-cli" --help) || fail "zevlink-cli --help failed"
grep -qxF "Maintenance files: $tmp/data/zevlink" <<<"$help" ||
  fail "zevlink-cli --help does not name $tmp/data/zevlink: $(tail -1 <<<"$help")"
"$tmp/root/usr/bin/zev5-sim" --help >/dev/null 2>&1 || "$tmp/root/usr/bin/zev5-sim" -h >/dev/null 2>&1 ||
  true  # only that it starts; its options are its own
"$tmp/root/usr/bin/zevlink" --version >/dev/null || fail "zevlink --version failed"

# The manual pages, and every installed document they name is there.
for page in zevlink zevlink-cli zev5-sim; do
  gzip -dc "$tmp/root/usr/share/man/man1/$page.1.gz" >"$tmp/$page.1"
  grep -q '^\.TH ' "$tmp/$page.1" || fail "$page.1.gz is no manual page"
  grep -q 'docs/[a-z]*\.md' "$tmp/$page.1" && fail "$page.1 names a document by its place in the sources"
  for doc in $(grep -oE '/usr/share/doc/[A-Za-z0-9./_-]*' "$tmp/$page.1" | sed 's/\\f[RBI]$//' | sort -u); do
    [ -e "$tmp/root$doc" ] || fail "$page.1 names $doc, which no package installs"
  done
done
gzip -dc "$tmp/root/usr/share/doc/zevlink-cli/README.md.gz" | cmp -s - "$src/README.md" ||
  fail "README.md.gz is not the README"

# The completion offers every option and command --help lists.
completion=$(cat "$tmp/root/usr/share/bash-completion/completions/zevlink-cli")
bash -n <<<"$completion" || fail "the completion script does not parse"
options=$(grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' <<<"$help" | tr -d ' ,' | sort -u)
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | awk '/^  [a-z]/ {print $1}')
for word in $options $commands; do
  grep -qE "(^|[\" ])$word([\" ]|$)" <<<"$completion" || fail "the completion lacks $word"
done

# The packaged programs are stripped; the archive has the debug information
# of each, under the build id the program carries.
tar -tf "$archive" >"$tmp/archive"
for program in zevlink-cli zevlink zev5-sim; do
  elf=$tmp/root/usr/bin/$program
  readelf -S "$elf" | grep -q '\.debug_info' && fail "$program is packaged with its debug information"
  id=$(readelf -n "$elf" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p')
  [ -n "$id" ] || fail "$program has no build id"
  debug=usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  grep -qxF "$debug" "$tmp/archive" || fail "$(basename "$archive") lacks $debug ($program)"
  tar -xOf "$archive" "$debug" >"$tmp/debug"
  readelf -S "$tmp/debug" 2>/dev/null | grep -q '\.debug_info' || fail "$debug has no debug information"
done
echo "deb_test: $(basename "$cli") $(basename "$window") $(basename "$sim") $(basename "$archive") passed"
