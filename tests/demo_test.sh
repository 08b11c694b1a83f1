#!/usr/bin/env bash
# scripts/demo.sh --cli on an existing build tree: the build's own output
# shows, and every command the demo echoes can be copied and run again as
# it stands: the simulator started from its echoed line, each zevlink-cli
# line run anew gives the demo's exit status and output.
# demo_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: demo_test.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "demo_test: $*" >&2; exit 1; }

ZEV_DEMO_BUILD=$build DISPLAY= bash "$src/scripts/demo.sh" --cli >"$tmp/demo.out" 2>&1 ||
  { cat "$tmp/demo.out" >&2; fail "demo.sh failed"; }
# The build's own output, not swallowed (a built tree: ninja says so).
grep -q "^ninja: no work to do" "$tmp/demo.out" || { cat "$tmp/demo.out" >&2; fail "the build's output is not shown"; }
grep -qx "Updating firmware and logic passed!" "$tmp/demo.out" || { cat "$tmp/demo.out" >&2; fail "the demo did not update the box"; }

mapfile -t commands < <(grep '^\$ ' "$tmp/demo.out" | cut -c3-)
[ ${#commands[@]} -eq 3 ] || { cat "$tmp/demo.out" >&2; fail "expected 3 echoed commands, found ${#commands[@]}"; }
[[ ${commands[0]} == */zev5-sim\ * ]] || fail "the first command is not the simulator: ${commands[0]}"

# The box from its echoed command, afresh.
state=$(sed -n 's/.*--state \([^ ]*\).*/\1/p' <<<"${commands[0]}")
link=$(sed -n 's/.*--link \([^ ]*\).*/\1/p' <<<"${commands[0]}")
rm -f "$state"
# exec: the background job is the simulator itself, not a shell above it,
# so that $! is the process the clean-up stops.
eval "exec ${commands[0]}" >"$tmp/sim.out" 2>"$tmp/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -e "$link" ] && break; sleep 0.05; done
[ -e "$link" ] || fail "the echoed zev5-sim command made no $link: $(cat "$tmp/sim.log")"

# The demo's output of each command: the lines after its "$ " line up to the next blank line.
for i in 1 2; do
  expected=$(awk -v n=$((i + 1)) '/^\$ /{k++; next} k==n && /^$/{exit} k==n' "$tmp/demo.out")
  actual=$(bash -c "${commands[$i]}" 2>&1) || fail "the echoed command failed again: ${commands[$i]}"
  # Times, durations and the record's own ids differ from run to run.
  strip() {
    sed -E -e 's/"(started|finished|id|session)": *"[^"]*"/"\1": T/g' -e 's/"seconds": *[0-9.]+/"seconds": S/g'
  }
  [ "$(strip <<<"$actual")" = "$(strip <<<"$expected")" ] ||
    fail "run again, ${commands[$i]} gave"$'\n'"$actual"$'\n'"instead of"$'\n'"$expected"
done
echo "demo_test: passed"
