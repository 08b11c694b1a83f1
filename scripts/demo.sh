#!/usr/bin/env bash
# The main job on a simulated box: installs what is needed, builds and starts
# zev5-sim on a pseudo-terminal. With a display, the zevlink window opens on
# it (COM1 is the simulated box). Without one, zevlink-cli drives it —
# connect, update firmware and logic to the demo maintenance files, transmit
# a network setup — then reads the box back as a JSON service record.
# Settings go to a temporary directory; the user's own are not touched.
# demo.sh --cli runs the command-line demo even when a display is present.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh"
bash "$here/scripts/build.sh" "$here/build" >/dev/null
bin=$here/build

if [ "${1:-}" != --cli ] && [ -n "${DISPLAY:-}" ] && [ -x "$bin/zevlink" ] && xwininfo -root >/dev/null 2>&1; then
  exec bash "$here/scripts/desktop-demo.sh" "$bin"
fi

work=$(mktemp -d /tmp/zevlink-demo-XXXXXX)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config

"$bin/zev5-sim" --speed 9600 --serial 20012345 --link "$work/zev5" --state "$work/zev5.state" \
  >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/zev5" ] && break; sleep 0.05; done
echo "zev5-sim: simulated box on $(head -n1 "$work/sim.out")"

cli=("$bin/zevlink-cli" --port "$work/zev5" --speed 115200 --files "$here/resources/demo")
echo
echo "\$ zevlink-cli connect update transmit"
"${cli[@]}" --ip 192.168.1.50 --mask 255.255.255.0 --gateway 192.168.1.1 \
  --host 192.168.1.10 --config zev5.cfg connect update transmit
echo
echo "\$ zevlink-cli --json current"
"${cli[@]}" --json current
echo
