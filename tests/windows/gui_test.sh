#!/usr/bin/env bash
# zevlink.exe under Wine on a virtual X server, against zev5-sim on a
# pseudo-terminal that Wine's COM25 leads to (a port above the list's
# COM1..COM19, as USB adapters often get, remembered as PortDevice). The
# real dialog is clicked at the places its template gives; what happened is read from the box (the
# simulator's state file and transcript), the settings in Wine's registry
# and screenshots.
#
# usage: gui_test.sh ZEVLINK_EXE ZEV5_SIM [DATA_DIR [OUTPUT_DIR]]
#   ZEV5_SIM is the simulator built for this machine; DATA_DIR holds the
#   maintenance files put beside the program (default: tests/desktop/data);
#   screenshots are kept in OUTPUT_DIR when given.
# Exit 77 (skipped) when Wine or Xvfb is not installed.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../support/x11.sh
source "$here/../support/x11.sh"
exe=$1
sim=$2
data=${3:-$here/../desktop/data}
out=${4:-}

for tool in wine wineserver wineboot Xvfb; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done
for tool in xdotool xwininfo import convert; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is not installed (packages xdotool, x11-utils, imagemagick)"
    exit 1
  fi
done
[ -f "$exe" ] || { echo "FAIL: no program $exe"; exit 1; }
[ -x "$sim" ] || { echo "FAIL: no simulator $sim"; exit 1; }

work=$(mktemp -d)
[ -n "$out" ] || out=$work/screenshots
mkdir -p "$out"
pids=()

# A Wine of this test alone: its own prefix and server, quiet, and without
# the offers to install Mono and Gecko that nobody would answer.
export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

cleanup() {
  timeout 20 wineserver -k >/dev/null 2>&1
  stop_pids
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# fatal MESSAGE: a step the rest depends on went wrong.
fatal() {
  echo "FAIL: $*"
  if [ -n "${DISPLAY:-}" ]; then
    echo "windows: $(xdotool search --name '.' getwindowname %@ 2>/dev/null | sort -u | tr '\n' '|')"
    timeout 30 import -window root "$out/failed.png" 2>/dev/null && echo "screen: $out/failed.png"
  fi
  for f in "$work"/*.out "$work"/*.err "$work/transcript"; do
    [ -s "$f" ] && { echo "--- $f"; tail -20 "$f"; }
  done
  exit 1
}

# ---------------------------------------------------------------- X server

start_xvfb "$work" -screen 0 1024x768x24 || fatal "no virtual X server"

# ---------------------------------------------------------------- Wine

wine_started=$(date +%s.%N)
wineserver -p >/dev/null 2>&1
timeout 240 wineboot -i >/dev/null 2>&1 || fatal "wineboot did not prepare the prefix"
timeout 60 wineserver -w >/dev/null 2>&1

# ---------------------------------------------------------------- the box

# Erasing and programming take the box a while, so that the StatusLine can be
# watched changing while the dialog's handler runs (well inside the answer
# time the tool grants these commands).
"$sim" --state "$work/box.state" --transcript "$work/transcript" --work-ms g:1500 --work-ms h:700 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
wait_for 10 test -s "$work/sim.out" || fatal "zev5-sim printed no terminal"
pty=$(head -1 "$work/sim.out")
[ -e "$pty" ] || fatal "zev5-sim's terminal $pty does not exist"

# COM25 is the simulator's terminal, and no other port leads there: the
# dialog starts on the remembered COM25 at 115200, and Connect reaches the
# box only through it.
reg_add() { timeout 60 wine reg add "$@" /f >/dev/null 2>&1; }
reg_add 'HKLM\Software\Wine\Ports' /v COM25 /d "$pty" || fatal "cannot map COM25 in Wine's registry"
settings='HKCU\Software\Quorvex\zevlink\ZEV5 ARM11'
reg_add "$settings" /v Baudrate /t REG_DWORD /d 4 || fatal "cannot write the settings"
reg_add "$settings" /v ComPort /t REG_DWORD /d 0 || fatal "cannot write the settings"
reg_add "$settings" /v PortDevice /t REG_SZ /d COM25 || fatal "cannot write the settings"
# Wine reads its port map when its server starts.
timeout 20 wineserver -k >/dev/null 2>&1
timeout 20 wineserver -w >/dev/null 2>&1
wineserver -p >/dev/null 2>&1
wine_ready=$(date +%s.%N)

# The program directory holds the maintenance files.
mkdir -p "$work/app"
cp "$exe" "$work/app/zevlink.exe"
cp "$data"/* "$work/app/"

# ---------------------------------------------------------------- the dialog

wine "$work/app/zevlink.exe" >"$work/zevlink.out" 2>&1 &
zl_pid=$!
pids+=("$zl_pid")

window_of() { xdotool search --name "^$1\$" 2>/dev/null | tail -1; }
has_window() { [ -n "$(window_of "$1")" ]; }
wait_for 60 has_window "ZEV5 Update/Setup" || fatal "no window \"ZEV5 Update/Setup\""
wid=$(window_of "ZEV5 Update/Setup")
[ "$(readlink "$WINEPREFIX/dosdevices/com25")" = "$pty" ] ||
  fail "Wine's COM25 leads to $(readlink "$WINEPREFIX/dosdevices/com25"), not to $pty"
[ "$(readlink "$WINEPREFIX/dosdevices/com1")" != "$pty" ] || fail "Wine's COM1 leads to the box as well"

# geometry WID: x y width height of the window's client area on the screen
# (without a window manager the X window is the client area).
geometry() {
  xwininfo -id "$1" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
                           /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }'
}
read -r win_x win_y win_w win_h < <(geometry "$wid")
# The template is 219 x 301 dialog units: a horizontal unit is a quarter of
# the font's average character width, a vertical one an eighth of its height.
base_x=$(( (win_w * 4 + 109) / 219 ))
base_y=$(( (win_h * 8 + 150) / 301 ))
[ "$base_x" -ge 4 ] && [ "$base_x" -le 16 ] && [ "$base_y" -ge 8 ] && [ "$base_y" -le 32 ] ||
  fatal "the dialog is $win_w x $win_h pixels: not the template's 219 x 301 units"

# click_at X Y W H: the centre of a control, given in dialog units.
click_at() {
  local px=$(( win_x + ($1 + $3 / 2) * base_x / 4 )) py=$(( win_y + ($2 + $4 / 2) * base_y / 8 ))
  timeout 10 xdotool mousemove --sync "$px" "$py" click 1
}

# dialog_drawn PNG X Y W H: the rectangle shows a dialog, not the empty screen:
# mostly the light face colour, with darker text on it.
dialog_drawn() {
  local stats
  stats=$(convert "$1" -crop "${4}x${5}+${2}+${3}" +repage -colorspace Gray -format '%[fx:mean] %[fx:minima]' info:)
  awk -v s="$stats" 'BEGIN { split(s, a, " "); exit !(a[1] > 0.6 && a[2] < 0.3) }'
}

# region_sum PNG X Y W H: a fingerprint of what a rectangle shows.
region_sum() { convert "$1" -crop "${4}x${5}+${2}+${3}" +repage rgb:- | cksum; }

# The StatusLine (control 111 at 5, 285, 205 x 8 units), in pixels.
status_rect() {
  echo "$(( win_x + 5 * base_x / 4 )) $(( win_y + 285 * base_y / 8 )) $(( 205 * base_x / 4 )) $(( 8 * base_y / 8 ))"
}

sleep 0.5
timeout 30 import -window root "$out/start.png" || fatal "no screenshot of the dialog"
dialog_drawn "$out/start.png" "$win_x" "$win_y" "$win_w" "$win_h" ||
  fail "no dialog drawn at $win_x,$win_y ($win_w x $win_h) in start.png"
convert "$out/start.png" -crop "1x1+0+0" -format '%[fx:mean]' info: | grep -qx 0 ||
  fail "the screen outside the dialog is not the empty background"
# shellcheck disable=SC2046
status_empty=$(region_sum "$out/start.png" $(status_rect))

# The port list (control 130 at 60, 30) dropped down: COM1..COM19, then
# COM25. Escape closes it with the choice unchanged.
click_at 60 30 50 12
sleep 1
timeout 30 import -window root "$out/port-list-com25.png" || fail "no screenshot of the port list"
xdotool key Escape
sleep 0.5

# transcript_settled: the box has answered and heard nothing new for two
# seconds (longer than any pause between the dialog's requests).
transcript_settled() {
  [ -s "$work/transcript" ] && [ $(( $(date +%s) - $(stat -c %Y "$work/transcript") )) -ge 2 ]
}

# Connect (control 129 at 155, 60, 50 x 14).
connect_started=$(date +%s.%N)
click_at 155 60 50 14
wait_for 60 transcript_settled || fatal "the box heard nothing after a click on Connect"
connect_done=$(date +%s.%N)
lines_after_connect=$(wc -l <"$work/transcript")
timeout 30 import -window root "$out/connected.png" || fail "no screenshot of the connected dialog"
# shellcheck disable=SC2046
[ "$(region_sum "$out/connected.png" $(status_rect))" != "$status_empty" ] ||
  fail "the StatusLine shows nothing after Connect"

# Update (control 110 at 155, 126, 50 x 14): the firmware file of version
# 1.02 goes into the box, whose flash then carries the valid marker and the
# version value 0x2966 at 0x1040000.
update_started=$(date +%s.%N)
click_at 155 126 50 14
firmware_stored() { grep -q "^01040000: AA 55 55 AA 29 66 " "$work/box.state" 2>/dev/null; }
# The handler does not return to the message loop until the end, so every
# text seen meanwhile was painted without it. (Wine's label control paints
# a new text itself; on Windows that is the backend's UpdateWindow.)
# shellcheck disable=SC2046
connected_status=$(region_sum "$out/connected.png" $(status_rect))
declare -A texts_seen=()
deadline=$(( $(date +%s) + 180 ))
while ! firmware_stored && [ "$(date +%s)" -lt "$deadline" ]; do
  timeout 30 import -window root "$work/during.png" 2>/dev/null || continue
  # shellcheck disable=SC2046
  fp=$(region_sum "$work/during.png" $(status_rect))
  [ "$fp" != "$connected_status" ] && texts_seen[$fp]=1
  sleep 0.2
done
firmware_stored || fatal "the box holds no firmware 1.02 after a click on Update"
echo "StatusLine texts seen while Update ran: ${#texts_seen[@]}"
[ "${#texts_seen[@]}" -ge 3 ] ||
  fail "the StatusLine showed ${#texts_seen[@]} texts while Update ran; erasing and programming show more"
wait_for 60 transcript_settled || fatal "the box is still being talked to long after the update"
update_done=$(date +%s.%N)
[ "$(wc -l <"$work/transcript")" -gt "$lines_after_connect" ] || fail "Update sent nothing to the box"
timeout 30 import -window root "$out/updated.png" || fail "no screenshot after the update"
dialog_drawn "$out/updated.png" "$win_x" "$win_y" "$win_w" "$win_h" || fail "no dialog drawn in updated.png"

# The About box from the system menu's last item, with the program's icon
# (navy, 0x000080, fills most of it) at 10, 10 units; Escape ends it.
timeout 10 xdotool windowfocus --sync "$wid" 2>/dev/null
xdotool key alt+space
sleep 1
xdotool key End Return
wait_for 15 has_window "About zevlink Setup" || fatal "no About box from the system menu"
about=$(window_of "About zevlink Setup")
sleep 0.5
timeout 30 import -window root "$out/about.png" || fail "no screenshot of the About box"
read -r ab_x ab_y _ _ < <(geometry "$about")
icon_x=$(( ab_x + 10 * base_x / 4 )) icon_y=$(( ab_y + 10 * base_y / 8 ))
navy=$(convert "$out/about.png" -crop "32x32+${icon_x}+${icon_y}" +repage -fill white +opaque "#000080" \
         -fill black -opaque "#000080" -negate -format '%[fx:mean]' info:)
awk -v n="$navy" 'BEGIN { exit !(n > 0.3) }' || fail "no application icon in the About box (navy share $navy)"
timeout 10 xdotool windowfocus --sync "$about" 2>/dev/null
xdotool key Escape
wait_for 15 eval '! has_window "About zevlink Setup"' || fail "Escape did not end the About box"

# Ok (control 1 at 70, 260, 50 x 14) hands the box back to its firmware,
# closes the port and saves the seven settings; the program ends.
click_at 70 260 50 14
wait_for 30 eval '! kill -0 "$zl_pid" 2>/dev/null' || fatal "zevlink.exe did not end after Ok"
wait "$zl_pid"
status=$?
[ "$status" -eq 0 ] || fail "zevlink.exe ended with status $status after Ok"
saved=$(timeout 60 wine reg query "$settings" 2>/dev/null | tr -d '\r')
for value in "Baudrate +REG_DWORD +0x4" "ComPort +REG_DWORD +0x0" "PortDevice +REG_SZ +COM25" \
             "ZevIP +REG_SZ +111.111.111.111" "Subnet +REG_SZ +255.255.255.0"; do
  grep -Eq "^ +$value\$" <<<"$saved" || fail "Ok did not save /$value/: $saved"
done

finished=$(date +%s.%N)
if [ "$failures" -gt 0 ]; then
  echo "screenshots in $out"
  exit 1
fi
awk -v a="$wine_started" -v b="$wine_ready" -v c="$connect_started" -v d="$connect_done" \
    -v e="$update_started" -v f="$update_done" -v g="$finished" \
    'BEGIN { printf "PASS: Wine ready in %.1f s, Connect %.1f s, Update %.1f s, whole dialog run %.1f s\n",
             b - a, d - c, f - e, g - b }'
[ -n "${4:-}" ] && echo "screenshots in $out"
exit 0
