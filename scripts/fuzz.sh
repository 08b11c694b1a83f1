#!/usr/bin/env bash
# fuzz.sh [SECONDS]: builds the libFuzzer targets (every */*_fuzz.cpp) with
# clang, AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz/, then
# runs each for SECONDS (default 60) on a copy of its seeds from
# fuzz/corpus/<name>/, so that nothing is written into the tree. Prints the
# inputs each target ran and fails on any crash, broken invariant, leak,
# time-out or memory blow-up, naming the input that caused it (kept under
# build-fuzz/fuzz-runs/<name>/).
# fuzz.sh --build only builds them (CI builds them while other work waits).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build_only=0
if [ "$seconds" = --build ]; then
  build_only=1
  seconds=0
fi
case $seconds in
  '' | *[!0-9]*) echo "usage: fuzz.sh [SECONDS | --build]" >&2; exit 2 ;;
esac

# clang 14 with its runtimes (libFuzzer, the sanitizers), CMake and Ninja.
bash "$here/scripts/install-deps.sh" cmake ninja-build ccache clang-14 libclang-rt-14-dev
source "$here/scripts/ccache_setup.sh"

build=$here/build-fuzz
cmake -S "$here" -B "$build" -G Ninja -DZEV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$(nproc)"
[ "$build_only" -eq 0 ] || exit 0

runs=$build/fuzz-runs
rm -rf "$runs"
mkdir -p "$runs"
# Each target on a core of its own, as many at once as there are cores but
# no more than two (ZEV_FUZZ_JOBS overrides): a target is one process, the
# machine is shared, and the smoke run in CI is the sum of their times.
run_target() {
  local bin=$1 target name work rc execs
  target=$(basename "$bin")
  name=${target%_fuzz}
  work=$runs/$name
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  if [ -d "$here/fuzz/corpus/$name" ]; then
    cp "$here/fuzz/corpus/$name"/* "$work/corpus/"
  else
    echo "warning: $target has no seeds in fuzz/corpus/$name" >&2
  fi
  echo "== $target: ${seconds}s"
  rc=0
  # Paths are absolute: a target may change its working directory.
  (cd "$work" && TMPDIR=$work/tmp \
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1) || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  execs=${execs:-?}
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    {
      tail -n 60 "$work/log"
      for a in "$work/artifacts"/*; do
        [ -e "$a" ] && echo "FAILED: $target: input kept in $a (log: $work/log)"
      done
    } >"$work/failure"
    printf '%-20s %12s execs  FAILED (exit %s)\n' "$target" "$execs" "$rc" >"$work/summary"
  else
    printf '%-20s %12s execs  ok\n' "$target" "$execs" >"$work/summary"
  fi
}

parallel=${ZEV_FUZZ_JOBS:-$(($(nproc) < 2 ? $(nproc) : 2))}
bins=("$build"/fuzz/*_fuzz)
for bin in "${bins[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_target "$bin" &
done
wait

failed=0
for bin in "${bins[@]}"; do
  work=$runs/$(basename "$bin" _fuzz)
  if [ -f "$work/failure" ]; then
    failed=1
    cat "$work/failure"
  fi
done
echo "== fuzzing, ${seconds}s per target, $parallel at a time"
for bin in "${bins[@]}"; do cat "$runs/$(basename "$bin" _fuzz)/summary"; done
exit "$failed"
