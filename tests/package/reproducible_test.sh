#!/usr/bin/env bash
# Two builds of the same sources in folders of different paths give the same
# Debian packages and debug archive, byte for byte: the first is BUILD_DIR's
# (deb_of_build.sh), the second is configured like it in BUILD_DIR-repro
# (removed afterwards) and builds only what the packages hold.
#
# reproducible_test.sh BUILD_DIR [--recompile]
#
# The second build's compiles are hits of the compiler cache the first one
# filled (cmake/ccache.cmake); those objects are the first build's, so such
# a run checks the link, the packaging and the archive. --recompile compiles
# everything anew without the cache, which checks that no path of the build
# reaches the programs or their debug information (minutes more).
set -euo pipefail
build=$(cd "${1:?usage: reproducible_test.sh BUILD_DIR [--recompile]}" && pwd)
recompile=${2:-}
src=$(cd "$(dirname "$0")/../.." && pwd)
second=$build-repro
fail() { echo "reproducible_test: $*" >&2; exit 1; }
start=$SECONDS
tmp=$(mktemp -d)
trap 'rm -rf "$tmp" "$second"' EXIT

first_made=$(bash "$src/tests/package/deb_of_build.sh" "$build") || fail "no Debian packages of $build"

# The second build, with the first one's build type and compiler.
type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
rm -rf "$second"
source "$src/scripts/ccache_setup.sh"
[ "$recompile" = --recompile ] && export CCACHE_DISABLE=1
cmake -S "$src" -B "$second" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$cxx" \
  >"$tmp/configure.log" 2>&1 || { cat "$tmp/configure.log" >&2; fail "the second build does not configure"; }
targets=(zevlink-cli zev5-sim zev_man_pages)
grep -q '^build zevlink:' "$second/build.ninja" && targets+=(zevlink)
cmake --build "$second" -j "$(nproc)" --target "${targets[@]}" >"$tmp/build.log" 2>&1 ||
  { tail -30 "$tmp/build.log" >&2; fail "the second build failed"; }
second_made=$(bash "$src/tests/package/deb_of_build.sh" "$second" --fresh) || fail "no Debian packages of $second"

names() { sed 's|.*/||' <<<"$1" | sort; }
[ "$(names "$first_made")" = "$(names "$second_made")" ] ||
  fail "the builds made other files: $(names "$first_made") and $(names "$second_made")"
differ=()
while read -r a; do
  b=$second/deb/$(basename "$a")
  cmp -s "$a" "$b" && continue
  differ+=("$(basename "$a")")
  # Which of its files, for the one who looks into it.
  case $a in
    *.deb)
      for part in fsys ctrl; do
        mkdir -p "$tmp/$part-a" "$tmp/$part-b"
        dpkg-deb --$part-tarfile "$a" | tar -x -C "$tmp/$part-a"
        dpkg-deb --$part-tarfile "$b" | tar -x -C "$tmp/$part-b"
      done
      diff -rq "$tmp/fsys-a" "$tmp/fsys-b" >&2 || true
      diff -rq "$tmp/ctrl-a" "$tmp/ctrl-b" >&2 || true
      rm -rf "$tmp"/fsys-* "$tmp"/ctrl-*
      ;;
    *.tar)
      tar -tvf "$a" >"$tmp/list-a"
      tar -tvf "$b" >"$tmp/list-b"
      diff "$tmp/list-a" "$tmp/list-b" >&2 || true
      ;;
  esac
done <<<"$first_made"
[ ${#differ[@]} -eq 0 ] || fail "$build and $second made different ${differ[*]}"
echo "reproducible_test: $(names "$first_made" | tr '\n' ' ')the same from $build and $second" \
  "(${recompile:-with the compiler cache}: $((SECONDS - start)) s)"
