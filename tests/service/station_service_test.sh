#!/usr/bin/env bash
# The station's systemd unit, zevlink-station@.service.
#   station_service_test.sh verify BUILD_DIR
#     systemd-analyze verify on an instance of the unit. A template is only
#     verified as an instance, and the program ExecStart names must exist:
#     a copy named zevlink-station@test.service is verified, its
#     /usr/bin/zevlink-cli replaced by the build's. Then the command line's
#     install component (the zevlink-cli package) must hold the unit where
#     systemd looks and the example environment file.
#   station_service_test.sh run BUILD_DIR
#     The unit's ExecStart, expanded as systemd expands it from the example
#     environment file (with this test's paths), run against three zev5-sim
#     boxes, one of them not in the plan: each box served once, then SIGTERM
#     as `systemctl stop` sends it. The exit status, that of a shift in
#     which a box failed, must be one the unit counts as success, and every
#     box's record must be in RECORD.
set -euo pipefail
mode=${1:?usage: station_service_test.sh verify|run BUILD_DIR}
build=$(cd "${2:?usage: station_service_test.sh verify|run BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
unit=$src/resources/systemd/zevlink-station@.service
example=$src/docs/examples/station-line1.conf
tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "station_service_test: $*" >&2; exit 1; }

# The value of KEY in the unit's [Service] section.
unit_value() {
  sed -n '/^\[Service\]/,/^\[/s/^'"$1"'=//p' "$unit"
}
exec_start=$(unit_value ExecStart)
[[ $exec_start == /usr/bin/zevlink-cli\ * ]] || fail "ExecStart does not run /usr/bin/zevlink-cli: $exec_start"

if [ "$mode" = verify ]; then
  command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (the systemd package)"
  sed "s|^ExecStart=/usr/bin/zevlink-cli |ExecStart=$build/zevlink-cli |" "$unit" >"$tmp/zevlink-station@test.service"
  # --man=no: the manual page is the package's, not installed here.
  if ! out=$(systemd-analyze verify --man=no "$tmp/zevlink-station@test.service" 2>&1); then
    fail "systemd-analyze verify refused the unit:"$'\n'"$out"
  fi
  # It says what it does not like on stderr without failing for all of it.
  if grep -F 'zevlink-station@' <<<"$out"; then fail "systemd-analyze verify has remarks on the unit"; fi
  cmake --install "$build" --component cli --prefix "$tmp/root" >"$tmp/install.log" ||
    fail "cmake --install --component cli failed: $(cat "$tmp/install.log")"
  for f in lib/systemd/system/zevlink-station@.service share/doc/zevlink-cli/examples/station-line1.conf; do
    [ -f "$tmp/root/$f" ] || fail "the cli component does not install $f"
  done
  cmp -s "$tmp/root/lib/systemd/system/zevlink-station@.service" "$unit" || fail "the installed unit is not the source's"
  echo "station_service_test verify: passed"
  exit 0
fi
[ "$mode" = run ] || fail "unknown mode $mode"

# An environment file as systemd reads it (KEY=VALUE lines, blanks around
# the value dropped, one pair of quotes around it taken off, '#' and ';'
# lines skipped) into the associative array env.
declare -A env
read_environment_file() {
  local line key value
  while IFS= read -r line || [ -n "$line" ]; do
    [[ $line =~ ^[[:space:]]*([#\;]|$) ]] && continue
    [[ $line =~ ^[[:space:]]*([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*=(.*)$ ]] || fail "not KEY=VALUE: $line"
    key=${BASH_REMATCH[1]}
    value=${BASH_REMATCH[2]}
    value=${value#"${value%%[![:space:]]*}"}
    value=${value%"${value##*[![:space:]]}"}
    if [[ $value =~ ^\"(.*)\"$ || $value =~ ^\'(.*)\'$ ]]; then value=${BASH_REMATCH[1]}; fi
    env[$key]=$value
  done <"$1"
}

# ExecStart into the array argv as systemd makes it: a word that is $NAME
# alone becomes the value's blank-separated words (none when empty), ${NAME}
# is replaced within its word, which stays one argument (an empty one when
# the value is). The unit's line keeps to what this handles: no quotes,
# escapes or specifiers.
expand_exec_start() {
  local word name rest out
  local -
  set -f
  [[ $1 =~ [\"\'\\%] ]] && fail "ExecStart has quotes, escapes or specifiers this test does not expand: $1"
  argv=()
  for word in $1; do
    if [[ $word =~ ^\$([A-Za-z_][A-Za-z0-9_]*)$ ]]; then
      # shellcheck disable=SC2206 # split at blanks, as systemd does
      argv+=(${env[${BASH_REMATCH[1]}]:-})
      continue
    fi
    out=
    rest=$word
    while [[ $rest =~ ^([^$]*)\$\{([A-Za-z_][A-Za-z0-9_]*)\}(.*)$ ]]; do
      name=${BASH_REMATCH[2]}
      out+=${BASH_REMATCH[1]}${env[$name]:-}
      rest=${BASH_REMATCH[3]}
    done
    [[ $rest == *\$* ]] && fail "ExecStart word $word: a \$ this test does not expand"
    argv+=("$out$rest")
  done
}

# The example's keys, each given this test's value where it names a path of
# the machine; the maintenance files in a folder with a blank in its name,
# which must stay one argument.
read_environment_file "$example"
for key in PORTS_FILE PLAN FILES COMMANDS RECORD OPTIONS YES; do
  [ -n "${env[$key]+set}" ] || fail "the example has no $key="
  grep -Fq "\${$key}" <<<"$exec_start" || grep -Fq "\$$key" <<<"$exec_start" || fail "ExecStart does not use $key"
done
mkdir -p "$tmp/maintenance files" "$tmp/log"
cp "$src"/resources/demo/* "$tmp/maintenance files/"
{
  echo "# this test's station"
  echo "PORTS_FILE=$tmp/line.ports"
  echo "PLAN=$tmp/line.csv"
  echo "FILES = \"$tmp/maintenance files\""
  echo "COMMANDS=${env[COMMANDS]}"
  echo "RECORD=$tmp/log/runs.jsonl"
  echo "OPTIONS=${env[OPTIONS]}"
  echo "YES=${env[YES]}"
} >"$tmp/station-test.conf"
env=()
read_environment_file "$tmp/station-test.conf"
expand_exec_start "$exec_start"
[ "${argv[0]}" = /usr/bin/zevlink-cli ] || fail "ExecStart's program: ${argv[0]}"
argv[0]=$build/zevlink-cli
printf '%s\n' "${argv[@]}" | grep -qx -- "$tmp/maintenance files" || fail "FILES is not one argument: ${argv[*]}"
printf '%s\n' "${argv[@]}" | grep -qx -- --watch || fail "ExecStart has no --watch: ${argv[*]}"

# Three boxes on the ports, the last one from another bench: not in the
# plan, so it fails right after Connect and is left as it came.
echo "serial,ip,mask,gateway,host,config" >"$tmp/line.csv"
: >"$tmp/line.ports"
# Serial numbers whose first six characters differ: one MAC address each.
serials=(20010001 20020002 20030003)
for i in 1 2 3; do
  serial=${serials[$((i - 1))]}
  "$build/zev5-sim" --speed 9600 --serial "$serial" --link "$tmp/box$i" --state "$tmp/box$i.state" \
    >"$tmp/sim$i.out" 2>"$tmp/sim$i.log" &
  pids+=($!)
  echo "$tmp/box$i" >>"$tmp/line.ports"
  [ "$i" -eq 3 ] || echo "$serial,10.0.4.1$i,255.255.255.0,10.0.4.1,10.0.4.2,bench.cfg" >>"$tmp/line.csv"
done
for i in 1 2 3; do
  for _ in $(seq 200); do [ -e "$tmp/box$i" ] && break; sleep 0.05; done
  [ -e "$tmp/box$i" ] || fail "zev5-sim made no $tmp/box$i: $(cat "$tmp/sim$i.log")"
done

# As the service runs it: no terminal, settings of its own.
mkdir -p "$tmp/config" "$tmp/xdg"
XDG_CONFIG_HOME=$tmp/config XDG_CONFIG_DIRS=$tmp/xdg "${argv[@]}" </dev/null >"$tmp/out" 2>"$tmp/err" &
cli=$!
pids+=("$cli")
# A box's last line: "PORT: box SERIAL: RESULT (TIME)".
served() { grep -Ec ": box (20010001|20020002|20030003): " "$tmp/out" || true; }
# Each box is served once, then the watch waits for the next: the test
# waits as long as two updates take on a loaded machine.
for _ in $(seq 1200); do
  [ "$(served)" -ge 3 ] && break
  kill -0 "$cli" 2>/dev/null || break
  sleep 0.1
done
[ "$(served)" -ge 3 ] || fail "the watch did not serve every box:"$'\n'"$(cat "$tmp/out" "$tmp/err")"
[ "$(grep -Ec ": box (20010001|20020002): passed \(" "$tmp/out")" -eq 2 ] ||
  fail "a box of the plan did not pass:"$'\n'"$(cat "$tmp/out" "$tmp/err")"
grep -q ": box 20030003: .*not in the plan" "$tmp/out" ||
  fail "the box from another bench was not refused:"$'\n'"$(cat "$tmp/out" "$tmp/err")"
kill -TERM "$cli"
status=0
wait "$cli" || status=$?
success=" 0 $(unit_value SuccessExitStatus) "
[[ $success == *" $status "* ]] ||
  fail "after SIGTERM zevlink-cli ended with $status, which the unit does not count as success ($success):"$'\n'"$(cat "$tmp/err")"
[ "$status" -eq 1 ] || fail "one box failed, yet the exit status is $status"
grep -q "finishing: no new box is taken" "$tmp/err" || fail "SIGTERM was not taken as the end of the shift: $(cat "$tmp/err")"
for serial in "${serials[@]}"; do
  grep -q "\"serial\": *\"$serial\"" "$tmp/log/runs.jsonl" ||
    fail "no record of box $serial in RECORD:"$'\n'"$(cat "$tmp/log/runs.jsonl" 2>/dev/null)"
done
[ "$(wc -l <"$tmp/log/runs.jsonl")" -eq 3 ] || fail "RECORD holds other than three lines: $(cat "$tmp/log/runs.jsonl")"
echo "station_service_test run: passed (exit status $status after SIGTERM)"
