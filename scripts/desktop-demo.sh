#!/usr/bin/env bash
# Opens the zevlink window on a simulated ZEV5 box. COM1 is mapped to the
# simulator's terminal in a settings file of the demo's own, so the user's
# settings are neither read nor changed. Without a display the command-line
# program shows the same steps instead.
#
# usage: scripts/desktop-demo.sh [BUILD_DIR]   (default: build-demo, the demo's; built if needed)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-demo}

if [ ! -x "$build/zevlink-cli" ] || [ ! -x "$build/zev5-sim" ] || ! [ -x "$build/zevlink" ]; then
  bash "$here/scripts/install-deps.sh" --build x11-utils
  source "$here/scripts/demo_build.sh"
  demo_build "$build" zev5-sim zevlink-cli zevlink
fi

work=$(mktemp -d)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/zev5-sim" --state "$work/box.state" >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  [ -s "$work/sim.out" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
pty=$(head -1 "$work/sim.out" 2>/dev/null || true)
if [ -z "$pty" ] || [ ! -e "$pty" ]; then
  echo "desktop-demo: zev5-sim did not start: $(cat "$work/sim.err")" >&2
  exit 1
fi
echo "Simulated ZEV5 box on $pty (COM1 in this demo)"

# Firmware and logic files newer than the simulated box's, so that Update has work.
files="$here/resources/demo"

mkdir -p "$work/config/Quorvex"
printf '[Ports]\nCOM1=%s\n\n[ZEV5 ARM11]\nComPort=0\nBaudrate=4\n' "$pty" >"$work/config/Quorvex/zevlink.ini"

display_ok() {
  [ -n "${DISPLAY:-}" ] || return 1
  # Without xwininfo, let zevlink find out for itself.
  command -v xwininfo >/dev/null 2>&1 || return 0
  xwininfo -root >/dev/null 2>&1
}

# "$ COMMAND" with every word quoted as the shell needs it, then COMMAND.
run() {
  printf '$'
  printf ' %q' "$@"
  printf '\n'
  "$@"
}

if display_ok && [ -x "$build/zevlink" ]; then
  echo "Opening zevlink: Connect (Alt+C), Update, About (F1 or right-click), Ok or Cancel to end."
  run env "XDG_CONFIG_HOME=$work/config" "ZEVLINK_FILES=$files" "$build/zevlink"
else
  echo "No display: running the command-line demo instead."
  run env "XDG_CONFIG_HOME=$work/config" "$build/zevlink-cli" --port "$pty" --files "$files" connect current
fi
