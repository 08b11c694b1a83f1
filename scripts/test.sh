#!/usr/bin/env bash
# Installs what is needed, builds from scratch and runs every test: once as a
# normal build, once built with AddressSanitizer and UndefinedBehaviorSanitizer.
# test.sh [--plain | --sanitize] runs only one of the two.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
mode=${1:-all}

run() {
  local dir=$1; shift
  rm -rf "$dir"
  bash "$here/scripts/build.sh" "$dir" "$@"
  (cd "$dir" && ctest --output-on-failure -j "$(nproc)" --timeout 300)
}

if [ "$mode" = all ] || [ "$mode" = --plain ]; then
  run "$here/build-test"
fi
if [ "$mode" = all ] || [ "$mode" = --sanitize ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run "$here/build-sanitize" -DZEV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
