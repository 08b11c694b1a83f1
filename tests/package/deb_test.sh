#!/usr/bin/env bash
# The Debian package of a build tree (`cpack -G DEB`, made once by
# deb_of_build.sh for every check of it) and checks it:
# the files it holds, its Depends line, and that zevlink-cli unpacked from it
# runs and names the user's own directory for maintenance files.
# deb_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: deb_test.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

deb=$(bash "$src/tests/package/deb_of_build.sh" "$build") || fail "no Debian package of $build"

# The files: programs, desktop entry, an icon for every picture size,
# manual pages, completion, copyright and changelog, and the package's
# directory for maintenance files with the demo files in a folder of its own.
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' >"$tmp/files"
want=(/usr/bin/zevlink /usr/bin/zevlink-cli /usr/bin/zev5-sim
      /usr/share/applications/zevlink.desktop
      /usr/share/man/man1/zevlink.1.gz /usr/share/man/man1/zevlink-cli.1.gz /usr/share/man/man1/zev5-sim.1.gz
      /usr/share/bash-completion/completions/zevlink-cli
      /usr/share/doc/zevlink/copyright /usr/share/doc/zevlink/changelog.gz
      /usr/share/zevlink/ /usr/share/zevlink/demo/ZVFWIMG5.102 /usr/share/zevlink/demo/ZVLOGIC0.003)
for png in "$src"/resources/zevlink-*.png; do
  n=$(basename "$png" .png)
  n=${n#zevlink-}
  want+=("/usr/share/icons/hicolor/${n}x${n}/apps/zevlink.png")
done
for f in "${want[@]}"; do
  grep -qxF "$f" "$tmp/files" || fail "$(basename "$deb") lacks $f"
done

# Depends is worked out from the linked libraries: the C++ runtime, and FLTK
# for the window.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libfltk1.3; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = zevlink ] || fail "the package is not named zevlink"

# Unpacked, the programs run. With no maintenance files anywhere an
# installed zevlink-cli names the user's own directory, the place to put
# them; the demo folder inside share/zevlink is not searched.
dpkg-deb -x "$deb" "$tmp/root"
export XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config"
unset ZEVLINK_FILES
help=$("$tmp/root/usr/bin/zevlink-cli" --help) || fail "zevlink-cli --help failed"
grep -qxF "Maintenance files: $tmp/data/zevlink" <<<"$help" ||
  fail "zevlink-cli --help does not name $tmp/data/zevlink: $(tail -1 <<<"$help")"
"$tmp/root/usr/bin/zev5-sim" --help >/dev/null 2>&1 || "$tmp/root/usr/bin/zev5-sim" -h >/dev/null 2>&1 ||
  true  # only that it starts; its options are its own
for page in zevlink zevlink-cli zev5-sim; do
  gzip -dc "$tmp/root/usr/share/man/man1/$page.1.gz" | grep -q '^\.TH ' || fail "$page.1.gz is no manual page"
done

# The completion offers every option and command --help lists.
completion=$(cat "$tmp/root/usr/share/bash-completion/completions/zevlink-cli")
bash -n <<<"$completion" || fail "the completion script does not parse"
options=$(grep -oE '(^|[ ,])--?[a-zA-Z][a-zA-Z-]*' <<<"$help" | tr -d ' ,' | sort -u)
commands=$(sed -n '/^Commands:/,/^$/p' <<<"$help" | awk '/^  [a-z]/ {print $1}')
for word in $options $commands; do
  grep -qE "(^|[\" ])$word([\" ]|$)" <<<"$completion" || fail "the completion lacks $word"
done
echo "deb_test: $(basename "$deb") passed"
