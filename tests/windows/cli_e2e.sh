#!/usr/bin/env bash
# zevlink-cli.exe under Wine against zev5-sim (the Linux build) on a
# pseudo-terminal: connect, update, transmit and erase, each checked by its
# exit status and by the state the simulated box is left in. With an MSI,
# also the installed program: installed, updating a box from the
# maintenance folder the installer made, and uninstalled without a trace.
#   cli_e2e.sh WINDOWS_BUILD_DIR ZEV5_SIM [MSI]
# Wine must be ready (its server started, the prefix booted) with WINEPREFIX
# set. COM5 is mapped to the simulator through HKLM\Software\Wine\Ports.
set -uo pipefail
win=$(cd "$1" && pwd)
sim=$2
msi=${3:-}
here=$(cd "$(dirname "$0")/../.." && pwd)
export WINEDEBUG=-all LANG=C.UTF-8
: "${WINEPREFIX:?WINEPREFIX must be set}"

work=$(mktemp -d /tmp/zevlink-wine-e2e-XXXXXX)
sim_pid=
failures=0
stop_sim() {
  [ -z "$sim_pid" ] && return
  kill -TERM "$sim_pid" 2>/dev/null
  # The simulator saves its state on the way out; it gets 10 s for that.
  for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$sim_pid" 2>/dev/null
  wait "$sim_pid" 2>/dev/null
  sim_pid=
}
cleanup() { stop_sim; rm -rf "$work"; }
trap cleanup EXIT

# The box keeps its flash and logic between runs in its state file; the
# link is a symbolic link to whichever pty the simulator has now, so COM5
# needs mapping only once.
start_sim() {
  "$sim" --speed 9600 --link "$work/zev5" --state "$work/box.state" "$@" >"$work/sim.out" 2>"$work/sim.log" &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$work/sim.out" ] && [ -e "$work/zev5" ] && return 0; sleep 0.05; done
  echo "FAIL: zev5-sim did not start: $(cat "$work/sim.log")"
  exit 1
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# run_cli NAME EXPECTED_EXIT ARGS... : one zevlink-cli.exe run with the box
# up, its output in $work/NAME.out and .err.
run_cli() {
  local name=$1 expected=$2
  shift 2
  start_sim
  local started=$SECONDS
  timeout 300 wine "$exe" "$@" >"$work/$name.out" 2>"$work/$name.err"
  local rc=$?
  stop_sim
  if [ "$rc" -ne "$expected" ]; then
    fail "$name: exit $rc, expected $expected"
    sed 's/^/  | /' "$work/$name.err" | tail -n 20
  else
    echo "ok: $name (exit $rc, $((SECONDS - started)) s)"
  fi
}

winpath() { timeout 30 winepath -w "$1"; }

state_has() {
  grep -q -- "$2" "$work/box.state" || fail "$1: the box's state has no '$2'"
}
state_lacks() {
  ! grep -q -- "$2" "$work/box.state" || fail "$1: the box's state still has '$2'"
}

# The program and its maintenance files in a folder whose name has letters
# outside any single code page: the program directory and every file path
# go through the wide calls.
progdir="$work/Programme Jürgen Ω"
mkdir -p "$progdir"
cp "$win/zevlink-cli.exe" "$progdir/"
cp "$here/resources/demo/ZVFWIMG5.102" "$here/resources/demo/ZVLOGIC0.003" "$progdir/"
exe="$progdir/zevlink-cli.exe"
files="$work/Wartung für Jürgen"
mkdir -p "$files"
cp "$here/resources/demo/ZVFWIMG5.102" "$here/resources/demo/ZVLOGIC0.003" "$files/"

# COM25 too: a port above the window's list, as USB adapters often get.
for com in COM5 COM25; do
  timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v $com /d "$work/zev5" /f >/dev/null 2>&1 ||
    fail "cannot map $com in Wine's registry"
done
# Wine reads its port mapping when its server starts.
timeout 60 wineserver -k >/dev/null 2>&1
timeout 120 wineboot >/dev/null 2>&1

run_cli list-ports 0 list-ports
grep -q '^COM5' "$work/list-ports.out" || fail "list-ports: COM5 not listed: $(cat "$work/list-ports.out")"

run_cli connect 0 --port COM5 --speed 115200 connect
grep -q "Connecting to ZEV Loader passed!" "$work/connect.out" || fail "connect: no 'passed' status"

run_cli connect-device-path 0 --port '\\.\COM5' --speed 57600 connect

# Every COM name list-ports gives, --port takes; the record names the
# device as it was opened.
grep -q '^COM25' "$work/list-ports.out" || fail "list-ports: COM25 not listed: $(cat "$work/list-ports.out")"
run_cli connect-com25 0 --port COM25 --json connect
grep -qF '"device":"\\\\.\\COM25"' "$work/connect-com25.out" ||
  fail "connect-com25: the record does not name \\.\COM25: $(cat "$work/connect-com25.out")"
run_cli connect-com25-device-path 0 --port '\\.\com25' connect

# A port that does not exist: no connection, and the reason in words.
run_cli connect-missing-port 3 --port COM9 connect
grep -qi "no such port" "$work/connect-missing-port.err" ||
  fail "connect-missing-port: the reason is not given: $(cat "$work/connect-missing-port.err")"

# Update from the program's own folder (no --files), on a box whose logic
# is older than the file's (the options prepare a box without a state file).
rm -f "$work/box.state"
start_sim --logic-value 8001
stop_sim
state_has prepare "stored logic value 8001"
run_cli update-program-directory 0 --port COM5 --speed 115200 --quiet update
state_has update-program-directory "stored logic value 8003"

# Erase, then update from a --files folder.
run_cli erase 0 --port COM5 --speed 115200 --yes --quiet erase
state_lacks erase "stored logic value 8003"
state_lacks erase "Stored firmware value 0x2966"
run_cli update-files-folder 0 --port COM5 --speed 115200 --files "$(winpath "$files")" --quiet update
state_has update-files-folder "stored logic value 8003"
state_has update-files-folder "Stored firmware value 0x2966"
# The same through ZEVLINK_FILES, read in wide characters.
run_cli erase-again 0 --port COM5 --speed 115200 --yes --quiet erase
state_lacks erase-again "Stored firmware value 0x2966"
ZEVLINK_FILES=$(winpath "$files") run_cli update-files-environment 0 --port COM5 --speed 115200 --quiet update
state_has update-files-environment "Stored firmware value 0x2966"
timeout 120 wine "$exe" --help >"$work/help.out" 2>&1 || fail "--help failed"
# The help names where this program keeps its settings and looks for files,
# not where the Linux build does.
grep -qF 'Settings: registry key HKEY_CURRENT_USER\Software\Quorvex\zevlink\ZEV5 ARM11.' "$work/help.out" ||
  fail "--help does not name the registry key: $(grep Settings: "$work/help.out")"
grep -qF 'else the folder that holds zevlink-cli.exe' "$work/help.out" || fail "--help does not name the program's folder"
! grep -nE 'XDG|\.config|share/zevlink|zevlink\.ini|/dev/' "$work/help.out" || fail "--help describes Linux places"

# Transmit with a configuration host: the setup record (the box's address
# 192.168.1.50 among it) goes into flash.
run_cli transmit-host 0 --port COM5 --ip 192.168.1.50 --mask 255.255.255.0 --gateway 192.168.1.1 \
  --host 192.168.1.10 --config zev5.cfg transmit
state_has transmit-host "C0 A8 01 32"

# Without a host the configuration file and the register files it lists are
# stored as well; both lie in a folder with non-ASCII letters. The register
# file's own name is ASCII: a configuration line ends at any byte above 0x7F.
cfgdir="$work/Konfiguration ß"
mkdir -p "$cfgdir"
printf '[REGS]\r\nFILE "$regs 1.def"\r\n' >"$cfgdir/board.cfg"
printf 'RG' >"$cfgdir/regs 1.def"
run_cli transmit-files 0 --port COM5 --ip 192.168.1.51 --host 255.255.255.255 \
  --config "$(winpath "$cfgdir/board.cfg")" transmit
# The register-file image: the marker 0x80, then "RG".
state_has transmit-files "80 52 47"

# A configuration file that is not there.
run_cli transmit-missing-config 4 --port COM5 --ip 192.168.1.51 --host 255.255.255.255 \
  --config "$(winpath "$cfgdir/missing.cfg")" transmit

# ------------------------------------------------ behind a serial device server
# Debian's ser2net in front of the box: RFC 2217 on a free loopback port,
# stopped by its process id. It opens the link's path at each connection,
# so it follows the simulator from run to run.
free_port() {
  local p hex
  for p in $(shuf -i 20000-60000 -n 50); do
    hex=$(printf ':%04X' "$p")
    grep -q "^ *[0-9]*: [0-9A-F]*$hex " /proc/net/tcp /proc/net/tcp6 2>/dev/null || { echo "$p"; return; }
  done
}
if command -v ser2net >/dev/null 2>&1 || [ -x /usr/sbin/ser2net ]; then
  s2n_port=$(free_port)
  printf 'connection: &zev5\n  accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n' \
    "$s2n_port" "$work/zev5" >"$work/ser2net.yaml"
  PATH=$PATH:/usr/sbin ser2net -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
  s2n_pid=$!
  hex=$(printf ':%04X' "$s2n_port")
  for _ in $(seq 100); do grep -q "$hex 00000000:0000 0A" /proc/net/tcp && break; sleep 0.05; done
  url=rfc2217://127.0.0.1:$s2n_port
  run_cli rfc2217-connect 0 --port "$url" --speed 115200 --json connect
  grep -qF '"channel":"rfc2217"' "$work/rfc2217-connect.out" ||
    fail "rfc2217-connect: the record does not say rfc2217: $(cat "$work/rfc2217-connect.out")"
  run_cli rfc2217-erase 0 --port "$url" --speed 115200 --yes --quiet erase
  state_lacks rfc2217-erase "Stored firmware value 0x2966"
  run_cli rfc2217-update 0 --port "$url" --speed 115200 --files "$(winpath "$files")" --quiet update
  state_has rfc2217-update "Stored firmware value 0x2966"
  kill -TERM "$s2n_pid" 2>/dev/null
  wait "$s2n_pid" 2>/dev/null
else
  fail "ser2net is not installed (scripts/install-deps.sh installs it)"
fi

# ---------------------------------------------------------------- the installer
if [ -n "$msi" ]; then
  drive_c=$WINEPREFIX/drive_c
  installed="$drive_c/Program Files/zevlink"
  shared="$drive_c/ProgramData/zevlink"
  # The package is for all users, but Wine's msiexec puts its Start-menu
  # entries into the installing user's menu (Windows into the common one):
  # either will do.
  shortcut_found() { find "$drive_c/ProgramData" "$drive_c/users" -path '*Start Menu/Programs/zevlink.lnk' | grep -q .; }
  uninstall_entry() {
    timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
      tr -d '\r' | awk '/^HKEY/ { key = $0 } /DisplayName +REG_SZ +zevlink$/ { print key }'
  }
  timeout 300 wine msiexec /i "$(winpath "$msi")" /qn >"$work/msi-install.out" 2>&1 ||
    fail "msiexec /i failed: $(tail -5 "$work/msi-install.out")"
  for f in zevlink.exe zevlink-cli.exe README.txt; do
    [ -f "$installed/$f" ] || fail "the installer did not put $f into Program Files\zevlink"
  done
  [ -d "$shared" ] || fail "the installer did not make ProgramData\zevlink"
  shortcut_found || fail "no Start-menu entry for the window"
  entry=$(uninstall_entry)
  if [ -z "$entry" ]; then
    fail "no entry in Apps & features"
  else
    details=$(timeout 60 wine reg query "$entry" 2>/dev/null | tr -d '\r')
    grep -Eq 'DisplayVersion +REG_SZ +1\.02' <<<"$details" || fail "Apps & features shows no version 1.02: $details"
    grep -Eq 'Publisher +REG_SZ +Quorvex' <<<"$details" || fail "Apps & features names no publisher: $details"
    grep -Eqi 'UninstallString +REG_(EXPAND_)?SZ +.*msiexec' <<<"$details" || fail "Apps & features has no uninstall: $details"
  fi
  # The installed program updates a box from the maintenance folder (it
  # has no files of its own beside it).
  cp "$here/resources/demo/ZVFWIMG5.102" "$here/resources/demo/ZVLOGIC0.003" "$shared/"
  exe="$installed/zevlink-cli.exe"
  run_cli installed-erase 0 --port COM5 --speed 115200 --yes --quiet erase
  state_lacks installed-erase "Stored firmware value 0x2966"
  run_cli installed-update 0 --port COM5 --speed 115200 --quiet update
  state_has installed-update "Stored firmware value 0x2966"
  state_has installed-update "stored logic value 8003"
  timeout 120 wine "$exe" --help >"$work/installed-help.out" 2>&1
  grep -qF '%ProgramData%\zevlink' "$work/installed-help.out" || fail "--help does not name %ProgramData%\zevlink"
  # The technician's files are theirs to remove; then nothing is left.
  rm -f "$shared/ZVFWIMG5.102" "$shared/ZVLOGIC0.003"
  timeout 300 wine msiexec /x "$(winpath "$msi")" /qn >"$work/msi-remove.out" 2>&1 ||
    fail "msiexec /x failed: $(tail -5 "$work/msi-remove.out")"
  [ ! -e "$installed" ] || fail "Program Files\zevlink is left after the uninstall: $(ls -A "$installed")"
  [ ! -e "$shared" ] || fail "ProgramData\zevlink is left after the uninstall"
  ! shortcut_found || fail "the Start-menu entry is left after the uninstall"
  [ -z "$(uninstall_entry)" ] || fail "the Apps & features entry is left after the uninstall"
  ! timeout 60 wine reg query 'HKLM\Software\Quorvex\zevlink' >/dev/null 2>&1 ||
    fail "HKLM\Software\Quorvex\zevlink is left after the uninstall"
  echo "ok: the MSI installs, updates from ProgramData\zevlink and uninstalls"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all Windows end-to-end checks passed"
