#!/usr/bin/env bash
# Installs what is needed, builds from scratch and runs every test: once as a
# normal build (then the demo, its Debian packages made again by a second
# build in another folder and compared, installed on a clean Debian 12, and
# zevlink-cli on real serial drivers in a QEMU virtual
# machine), once built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Then the unit test programs a third time, built with ThreadSanitizer.
# test.sh [--plain | --sanitize | --tsan] runs only one of the three;
# test.sh --deps only installs what every mode and scripts/fuzz.sh need.
# test.sh --windows cross-builds the Windows programs with mingw-w64 into
# build-windows/ and tests them under Wine: the unit test programs, then
# zevlink-cli.exe against the Linux zev5-sim (tests/windows/cli_e2e.sh, also
# installing and removing the MSI), zevlink.exe's window on a virtual X
# server (tests/windows/gui_test.sh), and the release files
# (tests/windows/package_check.sh). It installs what it needs itself, also
# when it is the first thing run on a machine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
mode=${1:-all}

# The simulator is a Linux build of the whole tree (the desktop window
# among it, hence FLTK); googletest's sources are built for Windows; wixl
# makes the MSI, msitools' msiextract unpacks it for the checks; ser2net
# serves the simulator to zevlink-cli.exe as a serial device server.
windows_pkgs=(cmake g++ ninja-build ccache libfltk1.3-dev mingw-w64 wine wine64 googletest
              nlohmann-json3-dev xvfb xdotool imagemagick x11-utils xauth wixl msitools ser2net)
# --deps installs what every mode needs, and nothing else: after it the
# Linux and Windows halves can run side by side without both asking apt.
if [ "$mode" = --deps ]; then
  bash "$here/scripts/install-deps.sh"
  bash "$here/scripts/install-deps.sh" "${windows_pkgs[@]}"
  # scripts/fuzz.sh's compiler.
  bash "$here/scripts/install-deps.sh" clang-14 libclang-rt-14-dev
  exit 0
fi

if [ "$mode" = --windows ]; then
  bash "$here/scripts/install-deps.sh" "${windows_pkgs[@]}"
  source "$here/scripts/ccache_setup.sh"
  win=$here/build-windows
  # A simulator of its own, so that a Linux test run beside this one (which
  # starts by removing its build folder) cannot take it away.
  sim_build=$here/build-windows-sim
  cmake -S "$here" -B "$sim_build" -G Ninja -DZEV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$sim_build" -j "$(nproc)" --target zev5-sim
  start=$SECONDS
  rm -rf "$win"
  cmake -S "$here" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
    -DZEV_HOST_SIM="$sim_build/zev5-sim"
  cmake --build "$win" -j "$(nproc)"
  echo "cross-build: $((SECONDS - start)) s"
  export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # Wine's helper processes inherit the standard streams of the first wine
  # command and would hold a pipe open for ever: start them with theirs on
  # /dev/null.
  timeout 60 wineserver -p >/dev/null 2>&1 </dev/null || true
  timeout 300 wineboot -i >/dev/null 2>&1 </dev/null
  stop_wine() { timeout 60 wineserver -k >/dev/null 2>&1 || true; }
  trap stop_wine EXIT
  start=$SECONDS
  (cd "$win" && ctest --output-on-failure -j 2 --timeout 600)
  # The release files: the zip a Windows user unpacks (both programs, the
  # demo files, the README), the MSI, and the debug information beside them.
  cmake --build "$win" --target msi debug_symbols
  (cd "$win" && cpack -G ZIP >/dev/null)
  version=$(sed -n 's/^project(zevlink VERSION \([0-9.]*\).*/\1/p' "$here/CMakeLists.txt")
  bash "$here/tests/windows/cli_e2e.sh" "$win" "$sim_build/zev5-sim" "$win/zevlink-$version-win64.msi"
  bash "$here/tests/windows/package_check.sh" "$win" "$version"
  echo "Windows tests: $((SECONDS - start)) s"
  exit 0
fi

bash "$here/scripts/install-deps.sh"

# Most end-to-end tests wait on a simulated box more than they compute:
# three at a time on each core (six on two cores kept them a fifth busy in a
# plain run of every test).
jobs=$(($(nproc) * 3))

run() {
  local dir=$1; shift
  rm -rf "$dir"
  bash "$here/scripts/build.sh" "$dir" "$@"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

if [ "$mode" = all ] || [ "$mode" = --plain ]; then
  run "$here/build-test"
  # The demo as README gives it, and the package installed on a clean
  # Debian 12, both from the plain build (its package is the release one).
  bash "$here/tests/demo_test.sh" "$here/build-test"
  # The same packages from a second build in another folder, compiled anew
  # (a hit of the compiler cache would hide a build path in an object).
  start=$SECONDS
  bash "$here/tests/package/reproducible_test.sh" "$here/build-test" --recompile
  echo "reproducible packages: $((SECONDS - start)) s"
  start=$SECONDS
  bash "$here/tests/package/clean_install_test.sh" "$here/build-test"
  echo "clean install: $((SECONDS - start)) s"
  # zevlink-cli on the kernel's own serial drivers (16550 UART, FTDI USB
  # adapter) in a QEMU virtual machine, the adapter pulled out mid-update.
  bash "$here/tests/vm/serial_drivers_test.sh" "$here/build-test"
fi
if [ "$mode" = all ] || [ "$mode" = --sanitize ]; then
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run "$here/build-sanitize" -DZEV_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
fi
if [ "$mode" = all ] || [ "$mode" = --tsan ]; then
  # The unit tests, which hold the sessions that run in parallel threads, and
  # the station's end-to-end tests against zevlink-cli and zev5-sim built
  # the same way: the station runs a thread per port and one for its
  # display; a watch with --record-db one more that sends the records (the
  # record database's tests). Only those programs are built.
  source "$here/scripts/ccache_setup.sh"
  start=$SECONDS
  dir=$here/build-tsan
  rm -rf "$dir"
  cmake -S "$here" -B "$dir" -G Ninja -DZEV_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$dir" -j "$(nproc)" --target unit_tests station_e2e_tests record_db_tests
  # A race in a child (zevlink-cli, zev5-sim) ends it with TSan's status,
  # which the test that ran it reports with its output. TSan would hold a
  # process in _exit for a second (atexit_sleep_ms) while its other threads
  # run on: a quit at once would then no longer be the program's last word.
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:atexit_sleep_ms=0
  (cd "$dir" && ctest -L '^(unit|station|RecordDb)$' --output-on-failure -j "$jobs" --timeout 600)
  echo "ThreadSanitizer build, unit, station and record database tests: $((SECONDS - start)) s"
fi
