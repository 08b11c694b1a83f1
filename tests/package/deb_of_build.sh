#!/usr/bin/env bash
# The Debian package of a build tree (`cpack -G DEB`), made once and shared
# by the checks that read it (deb_test.sh, lintian_test.sh,
# clean_install_test.sh): it is kept in BUILD_DIR/deb/ and its path printed.
#
# deb_of_build.sh BUILD_DIR [--fresh]
#
# A package already there is used again when no program, manual page or
# packaging file of the build is newer than it; --fresh makes it anew
# regardless (ctest does, once, before the checks it runs). Callers at the
# same time take turns: one makes it, the others then find it.
set -euo pipefail
build=$(cd "${1:?usage: deb_of_build.sh BUILD_DIR [--fresh]}" && pwd)
fresh=${2:-}
out=$build/deb
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9

current() {
  local debs=("$out"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || return 1
  local f
  for f in "$build"/zevlink "$build"/zevlink-cli "$build"/zev5-sim "$build"/CPackConfig.cmake \
    "$build"/cmake_install.cmake "$build"/man/* "$build"/debian/*; do
    [ -e "$f" ] || continue
    [ "$f" -nt "${debs[0]}" ] && return 1
  done
  echo "${debs[0]}"
}

if [ "$fresh" != --fresh ] && current; then exit 0; fi
rm -rf "$out/pkg" "$out"/*.deb "$out/cpack.log"
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/pkg" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log" >&2
  echo "deb_of_build: cpack -G DEB failed" >&2
  exit 1
fi
debs=("$out"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "deb_of_build: expected one .deb in $out/pkg" >&2; exit 1; }
mv "${debs[0]}" "$out/"
rm -rf "$out/pkg"
current || { echo "deb_of_build: the package made is older than the build's files" >&2; exit 1; }
