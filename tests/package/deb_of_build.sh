#!/usr/bin/env bash
# The Debian packages of a build tree (`cpack -G DEB`: zevlink-cli, zevlink,
# zevlink-sim) and the archive of their programs' debug information (target
# debug_archive), made once and shared by the checks that read them
# (deb_test.sh, lintian_test.sh, clean_install_test.sh,
# reproducible_test.sh): they are kept in BUILD_DIR/deb/ and their paths
# printed, one a line, the packages first.
#
# deb_of_build.sh BUILD_DIR [--fresh]
#
# Packages already there are used again when no program, manual page or
# packaging file of the build is newer than they are; --fresh makes them
# anew regardless (ctest does, once, before the checks it runs). Callers at
# the same time take turns: one makes them, the others then find them.
set -euo pipefail
build=$(cd "${1:?usage: deb_of_build.sh BUILD_DIR [--fresh]}" && pwd)
fresh=${2:-}
out=$build/deb
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9

# What was made, listed in $out/made when it was all there.
current() {
  [ -f "$out/made" ] || return 1
  local f
  while read -r f; do [ -f "$out/$f" ] || return 1; done <"$out/made"
  for f in "$build"/zevlink "$build"/zevlink-cli "$build"/zev5-sim "$build"/CPackConfig.cmake \
    "$build"/CPackProjectConfig.cmake "$build"/cmake_install.cmake "$build"/man/* "$build"/debian/* "$build"/doc/*; do
    [ -e "$f" ] || continue
    [ "$f" -nt "$out/made" ] && return 1
  done
  sed "s|^|$out/|" "$out/made"
}

if [ "$fresh" != --fresh ] && current; then exit 0; fi
rm -rf "$out/pkg" "$out"/*.deb "$out"/*.tar "$out/made" "$out/cpack.log" "$out/archive.log"
# The packages and the debug archive read the same programs and write
# apart: made side by side.
cmake --build "$build" --target debug_archive >"$out/archive.log" 2>&1 &
archive=$!
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/pkg" >"$out/cpack.log" 2>&1; then
  wait "$archive" || true
  cat "$out/cpack.log" >&2
  echo "deb_of_build: cpack -G DEB failed" >&2
  exit 1
fi
if ! wait "$archive"; then
  cat "$out/archive.log" >&2
  echo "deb_of_build: the debug archive could not be made" >&2
  exit 1
fi
cat "$out/archive.log" >>"$out/cpack.log"
rm -f "$out/archive.log"
shopt -s nullglob
debs=("$out"/pkg/*.deb)
[ ${#debs[@]} -ge 2 ] || { echo "deb_of_build: expected the packages in $out/pkg, found: ${debs[*]}" >&2; exit 1; }
mv "${debs[@]}" "$out/"
cp "$build"/zevlink-*-debug.tar "$out/"
rm -rf "$out/pkg"
(cd "$out" && ls -1 ./*.deb && ls -1 ./*.tar) | sed 's|^\./||' >"$out/made"
current || { echo "deb_of_build: the packages made are older than the build's files" >&2; exit 1; }
