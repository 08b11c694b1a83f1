#!/usr/bin/env bash
# The main job on a simulated box: installs what building needs, builds the
# programs it runs and starts zev5-sim on a pseudo-terminal. With a display,
# the zevlink window opens on it (COM1 is the simulated box). Without one,
# zevlink-cli drives it — connect, update firmware and logic to the demo
# maintenance files, transmit a network setup — then reads the box back as
# a JSON service record.
# It builds in build-demo/, a folder of its own, so that build/ keeps
# whatever a developer configures there. Settings, the box's state and its
# terminal's link go to build-demo/demo/, made afresh on each run; the
# user's own settings are not touched. Every command is echoed as it runs,
# so that it can be copied and run again.
# demo.sh --cli runs the command-line demo even when a display is present.
# ZEV_DEMO_BUILD=DIR builds and runs in DIR instead (tests/demo_test.sh).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bin=${ZEV_DEMO_BUILD:-$here/build-demo}
# The window is built (and x11-utils' xwininfo installed to see whether the
# display can be reached) only when it may be shown.
window=
if [ "${1:-}" != --cli ] && [ -n "${DISPLAY:-}" ]; then window=1; fi
# What building the programs needs, none of the test tools.
bash "$here/scripts/install-deps.sh" --build ${window:+x11-utils}
# The first run builds only the programs the demo runs (scripts/demo_build.sh).
echo "Building zevlink in $bin ..."
source "$here/scripts/demo_build.sh"
demo_build "$bin" zev5-sim zevlink-cli ${window:+zevlink}
echo

if [ "${1:-}" != --cli ] && [ -n "${DISPLAY:-}" ] && [ -x "$bin/zevlink" ] && xwininfo -root >/dev/null 2>&1; then
  exec bash "$here/scripts/desktop-demo.sh" "$bin"
fi

# "$ COMMAND" with every word quoted as the shell needs it, then COMMAND.
show() {
  printf '$'
  printf ' %q' "$@"
  printf '\n'
}
run() {
  show "$@"
  "$@"
}

work=$bin/demo
rm -rf "$work"
mkdir -p "$work/config"
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

sim=("$bin/zev5-sim" --speed 9600 --serial 20012345 --link "$work/zev5" --state "$work/zev5.state")
echo "A simulated box, in the background (its log in $work/sim.log):"
show "${sim[@]}"
"${sim[@]}" >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/zev5" ] && break; sleep 0.05; done
echo "zev5-sim: simulated box on $(head -n1 "$work/sim.out"), linked as $work/zev5"

# The demo's own settings directory, and the demo maintenance files.
cli=(env "XDG_CONFIG_HOME=$work/config" "$bin/zevlink-cli" --port "$work/zev5" --speed 115200
     --files "$here/resources/demo")
echo
run "${cli[@]}" --ip 192.168.1.50 --mask 255.255.255.0 --gateway 192.168.1.1 \
  --host 192.168.1.10 --config zev5.cfg connect update transmit
echo
run "${cli[@]}" --json current
echo
echo "The simulated box stops now; its state stays in $work/zev5.state. To run"
echo "the commands above again, start it first with the zev5-sim command above."
