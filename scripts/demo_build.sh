# Sourced by the demo scripts: demo_build DIR TARGET... configures DIR and
# builds only TARGETs. A folder configured before (by scripts/test.sh, say)
# keeps its own options; a new one leaves the test programs out, and the
# debug information, which costs a third of the compiler's time: the
# programs are optimised as the package's are. The build's own progress
# shows, a line per step.
demo_build() {
  local dir=$1
  shift
  source "$(dirname "${BASH_SOURCE[0]}")/ccache_setup.sh"
  if [ -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$dir" -G Ninja
  else
    cmake -S "$here" -B "$dir" -G Ninja -DZEV_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
      "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
  fi
  cmake --build "$dir" -j "$(nproc)" --target "$@"
}
