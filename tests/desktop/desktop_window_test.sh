#!/usr/bin/env bash
# The desktop program on a virtual X server against zev5-sim, driven with real
# key and mouse events. What the window did is read back from the journal the
# backend writes when ZEVLINK_JOURNAL names a file.
#
# usage: desktop_window_test.sh ZEVLINK ZEV5_SIM DATA_DIR OUTPUT_DIR SEND_CLOSE
# Exit 77 (skipped) when Xvfb is not installed; every other lack is a failure.
set -uo pipefail

# shellcheck source=SCRIPTDIR/../support/x11.sh
source "$(dirname "$0")/../support/x11.sh"

zevlink=$1
sim=$2
data=$3
out=$4
send_close=$5

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed"
  exit 77
fi
for tool in xdotool xwininfo import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "FAIL: $tool is not installed (packages xdotool, x11-utils, imagemagick)"
    exit 1
  fi
done

mkdir -p "$out"
work=$(mktemp -d)
pids=()

cleanup() {
  stop_pids
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
journal=""

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

show_journal() {
  [ -n "$journal" ] && [ -f "$journal" ] && { echo "--- journal $journal"; cat "$journal"; echo "---"; }
}

# fatal MESSAGE: a step the rest depends on went wrong.
fatal() {
  echo "FAIL: $*"
  show_journal
  exit 1
}

# A journal line, fields given one by one (texts as the window shows them).
line() {
  local IFS=$'\t'
  printf '%s' "$*"
}
has() { grep -qxF -- "$(line "$@")" "$journal"; }
count() { grep -cxF -- "$(line "$@")" "$journal"; }
expect() { has "$@" || fail "the journal lacks: $*"; }
expect_not() { has "$@" && fail "the journal has: $*"; }
await() {
  local limit=$1; shift
  wait_for "$limit" has "$@" || fatal "no \"$*\" within ${limit}s"
}
# A line that begins with these fields (more follow).
starts() { grep -q -- "^$(line "$@")	" "$journal"; }
await_shown() {
  wait_for "$1" starts shown "$2" || fatal "template $2 was not shown within $1s"
}
# await_count SECONDS N FIELDS...: the line has appeared N times.
await_count() {
  local limit=$1 n=$2; shift 2
  wait_for "$limit" test "$(count "$@")" -ge "$n" || fatal "\"$*\" not seen $n times within ${limit}s"
}

# control_centre TEMPLATE ID: screen coordinates of a control's centre.
control_centre() {
  awk -F'\t' -v t="$1" -v id="$2" \
    '$1 == "control" && $2 == t && $3 == id { print int($4 + $6 / 2), int($5 + $7 / 2); exit }' "$journal"
}

click_control() {
  local xy
  xy=$(control_centre "$1" "$2")
  [ -n "$xy" ] || fatal "control $2 of template $1 has no position in the journal"
  # shellcheck disable=SC2086
  xdotool mousemove --sync $xy click 1
}

window_of() {
  xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1
}

focus_window() {
  local wid="" tries=100
  while [ -z "$wid" ] && [ "$tries" -gt 0 ]; do
    wid=$(window_of "$1")
    [ -n "$wid" ] || sleep 0.1
    tries=$((tries - 1))
  done
  [ -n "$wid" ] || fatal "no window \"$1\""
  xdotool windowfocus --sync "$wid" || fatal "cannot focus \"$1\""
}

# ---------------------------------------------------------------- X server

# Large enough for the dialog at twice the size; 96 dpi, so that the screen
# itself asks for no scaling. -noreset: resources set between two runs of
# the program must outlive the moment no client is connected.
screen_w=2048 screen_h=1536
start_xvfb "$work" -screen 0 "${screen_w}x${screen_h}x24" -dpi 96 -noreset || fatal "no virtual X server"

# ---------------------------------------------------------------- the box

"$sim" --state "$work/box.state" >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
wait_for 10 test -s "$work/sim.out" || fatal "zev5-sim printed no terminal"
pty=$(head -1 "$work/sim.out")
[ -e "$pty" ] || fatal "zev5-sim's terminal $pty does not exist"

# Settings of this test alone: COM1 is the simulator's terminal.
mkdir -p "$work/config/Quorvex"
ini="$work/config/Quorvex/zevlink.ini"
printf '[Ports]\nCOM1=%s\n\n[ZEV5 ARM11]\nBaudrate=4\nComPort=0\n' "$pty" >"$ini"

# run_zevlink NAME: starts the program with its own journal.
zl_pid=""
run_zevlink() {
  journal="$work/$1.journal"
  XDG_CONFIG_HOME="$work/config" ZEVLINK_JOURNAL="$journal" ZEVLINK_FILES="$data" \
    "$zevlink" >"$work/$1.out" 2>&1 &
  zl_pid=$!
  pids+=("$zl_pid")
  wait_for 15 test -s "$journal" || fatal "zevlink wrote no journal (output: $(cat "$work/$1.out"))"
}

# await_exit SECONDS: the program has ended; its status in $zl_status.
zl_status=""
await_exit() {
  wait_for "$1" eval '! kill -0 "$zl_pid" 2>/dev/null' || fatal "zevlink did not end within $1s"
  wait "$zl_pid"
  zl_status=$?
}

# ---------------------------------------------------------------- run 1

run_zevlink first
await_shown 15 104
focus_window "ZEV5 Update/Setup"

# Nothing on this display asks for scaling.
expect scale 1 screen 11

# The client area is 219 x 301 dialog units of the dialog font.
read -r _ _ _ _ win_w win_h base_x base_y scale < <(grep -m1 "^shown	104	" "$journal")
[ "$scale" = 1 ] || fail "the window was drawn at scale $scale"
wid=$(window_of "ZEV5 Update/Setup")
real_w=$(xwininfo -id "$wid" | awk '/Width:/ { print $2 }')
real_h=$(xwininfo -id "$wid" | awk '/Height:/ { print $2 }')
want_w=$(( (219 * base_x + 2) / 4 ))
want_h=$(( (301 * base_y + 4) / 8 ))
for pair in "$real_w:$want_w" "$real_h:$want_h" "$win_w:$want_w" "$win_h:$want_h"; do
  got=${pair%%:*} want=${pair##*:}
  diff=$(( got > want ? got - want : want - got ))
  [ "$diff" -le 3 ] || fail "window size $real_w x $real_h, $win_w x $win_h in the journal; want $want_w x $want_h"
done

# Centred on the screen, the application icon in every size, and neither
# resizing nor minimising or maximising offered.
read -r _ _ win_x win_y _ < <(grep -m1 "^shown	104	" "$journal")
[ $(( win_x - (screen_w - win_w) / 2 )) -ge -1 ] && [ $(( win_x - (screen_w - win_w) / 2 )) -le 1 ] &&
  [ $(( win_y - (screen_h - win_h) / 2 )) -ge -1 ] && [ $(( win_y - (screen_h - win_h) / 2 )) -le 1 ] ||
  fail "window at $win_x,$win_y is not centred"
# (-len: the 256 px icon alone is 256 KiB.)
props=$(xprop -len 1000000 -id "$wid" _NET_WM_ICON WM_NORMAL_HINTS _MOTIF_WM_HINTS 2>&1)
for size in "16 x 16" "32 x 32" "48 x 48" "256 x 256"; do
  grep -aqF "Icon ($size)" <<<"$props" || fail "no $size window icon"
done
# The icon's corners are transparent: the first pixel of the first image
# (after its width and height) has alpha 0, its middle alpha 255.
icon_words=$(xprop -len 4096 -id "$wid" -notype -f _NET_WM_ICON 32c '=$0+\n' _NET_WM_ICON 2>&1 | tr -d ' ' | cut -d= -f2)
IFS=, read -r -a icon_words <<<"$icon_words"
if [ "${#icon_words[@]}" -gt 2 ]; then
  first_w=${icon_words[0]}
  corner=${icon_words[2]}
  middle=${icon_words[$(( 2 + first_w * (first_w / 2) + first_w / 2 ))]}
  [ $(( (corner >> 24) & 255 )) -eq 0 ] || fail "the window icon's corner is not transparent: $corner"
  [ $(( (middle >> 24) & 255 )) -eq 255 ] || fail "the window icon's middle is not opaque: $middle"
else
  fail "no window icon pixels: ${icon_words[*]}"
fi
grep -qF "minimum size: $win_w by $win_h" <<<"$props" && grep -qF "maximum size: $win_w by $win_h" <<<"$props" ||
  fail "the window can be resized: $props"
functions=$(sed -n 's/^_MOTIF_WM_HINTS.* = [^,]*, \([^,]*\),.*/\1/p' <<<"$props")
[ -n "$functions" ] && [ $(( functions & 0x18 )) -eq 0 ] || fail "minimise or maximise offered: $functions"

# First state: only Connect of the five commands, newest firmware from the file.
for id in 105 114 110 115; do expect enable 104 "$id" 0; done
expect_not enable 104 129 0
expect text 104 107 1.02
expect text 104 111 ""

# A disabled button does nothing when clicked.
click_control 104 110
sleep 0.5
expect_not cursor 1

# Alt+C connects.
xdotool key alt+c
await 30 text 104 111 "Connecting to ZEV Loader passed!"
expect text 104 118 12345678
for id in 105 114 110 115; do expect enable 104 "$id" 1; done
expect enable 104 129 0
await 5 cursor 0
import -window root "$out/connected.png" || fail "no screenshot of the connected dialog"

# A click on Update brings the firmware of the file into the box.
click_control 104 110
await 120 text 104 111 "Updating firmware and logic passed!"
expect text 104 111 "Firmware: Programming Flash ... passed!"
expect text 104 106 1.02
grep -q "^text	104	111	Firmware: Programming Flash ... ( [0-9]*% )$" "$journal" ||
  fail "no progress in the StatusLine during the update"
# Versions equal: Update is offered no more.
expect enable 104 110 0
import -window root "$out/updated.png" || fail "no screenshot after the update"

# F1 shows the About box; Escape ends it.
xdotool key F1
await_shown 10 100
expect text 100 1000 ARM11/Cortex
sleep 0.3
import -window root "$out/about.png" || fail "no screenshot of the About box"
focus_window "About zevlink Setup"
xdotool key Escape
await 10 closed 100 2

# The right-click menu carries the About item too.
focus_window "ZEV5 Update/Setup"
read -r sx sy < <(control_centre 104 111)
visible_windows() { xdotool search --onlyvisible --name '.*' 2>/dev/null | wc -l; }
windows_before=$(visible_windows)
xdotool mousemove --sync "$sx" "$sy" click 3
# Keys only once the menu is there: in the dialog, Return would mean Ok.
wait_for 10 test "$(visible_windows)" -gt "$windows_before" || fatal "no menu on a right click"
xdotool key Down Return
# Counted at every try, not once when the wait begins.
about_shown_twice() { [ "$(grep -c "^shown	100	" "$journal")" -ge 2 ]; }
wait_for 10 about_shown_twice || fatal "the right-click menu did not show the About box"
focus_window "About zevlink Setup"
xdotool key Return
await 10 closed 100 1

# Erase asks first; No leaves the box alone.
focus_window "ZEV5 Update/Setup"
click_control 104 115
await 10 msgbox zevlink 36 "Erase Flash and EPLD?"
focus_window zevlink
xdotool key n
await 10 answer 7
sleep 0.3
expect_not text 104 111 "Erasing Flash and EPLD ..."

# Typing stops at 15 characters; Enter in an edit is Ok, which saves.
focus_window "ZEV5 Update/Setup"
click_control 104 120
xdotool key ctrl+a
xdotool type --delay 10 "10.0.0.255abcdefghij"
xdotool key Return
await_exit 30
[ "$zl_status" -eq 0 ] || fail "zevlink ended with status $zl_status after Ok"
expect text 104 111 "Starting firmware please wait...."
expect closed 104 1
grep -qxF "Subnet=10.0.0.255abcde" "$ini" || fail "Ok did not save the typed subnet mask: $(cat "$ini")"
grep -qxF "Baudrate=4" "$ini" || fail "Ok did not save the speed: $(cat "$ini")"
grep -qxF "COM1=$pty" "$ini" || fail "saving lost the [Ports] entry: $(cat "$ini")"

# ---------------------------------------------------------------- run 2

run_zevlink second
await_shown 15 104
focus_window "ZEV5 Update/Setup"

# The focus starts on Connect; Tab runs in template order, past the disabled
# commands: the IP address, the subnet mask, then the gateway.
xdotool key Tab Tab Tab ctrl+a
xdotool type --delay 10 "9.9.9.9"

# A bad address keeps the dialog open after the box said so, with the focus
# and a selection on the configuration file field.
click_control 104 113
xdotool key ctrl+a
xdotool type --delay 10 "1.2.3"
xdotool key Return
await 10 msgbox zevlink 48 "Invalid IP address!"
focus_window zevlink
xdotool key Return
await 10 answer 1
sleep 0.5
kill -0 "$zl_pid" 2>/dev/null || fatal "the dialog closed after an invalid address"
expect_not closed 104 1
focus_window "ZEV5 Update/Setup"
xdotool type --delay 10 "site.cfg"

# Corrected, Ok closes and saves.
click_control 104 113
xdotool key ctrl+a
xdotool type --delay 10 "10.1.2.3"
click_control 104 1
await_exit 30
[ "$zl_status" -eq 0 ] || fail "zevlink ended with status $zl_status after Ok"
for saved in "Gateway=9.9.9.9" "ZevIP=10.1.2.3" "ConfigFile=site.cfg"; do
  grep -qxF "$saved" "$ini" || fail "Ok did not save $saved: $(cat "$ini")"
done

# ---------------------------------------------------------------- run 3

before=$(cksum <"$ini")
run_zevlink third
await_shown 15 104
focus_window "ZEV5 Update/Setup"
click_control 104 121
xdotool key ctrl+a
xdotool type --delay 10 "1.1.1.1"
# Escape cancels and saves nothing.
xdotool key Escape
await_exit 30
expect closed 104 2
# Never connected: no firmware to start, and the line does not claim it.
expect_not text 104 111 "Starting firmware please wait...."
[ "$(cksum <"$ini")" = "$before" ] || fail "Escape changed the settings: $(cat "$ini")"

# ---------------------------------------------------------------- run 4

# The close box is Cancel as well: the box gets its firmware back, nothing saved.
run_zevlink fourth
await_shown 15 104
focus_window "ZEV5 Update/Setup"
click_control 104 121
xdotool key ctrl+a
xdotool type --delay 10 "2.2.2.2"
"$send_close" "$(window_of "ZEV5 Update/Setup")" || fail "could not send the close request"
await_exit 30
expect closed 104 2
expect_not text 104 111 "Starting firmware please wait...."
[ "$(cksum <"$ini")" = "$before" ] || fail "the close box changed the settings: $(cat "$ini")"

# ---------------------------------------------------------------- run 4b

# A remembered device with a long name, as /dev/serial/by-id gives them: the
# closed list is too narrow for it, so its tooltip names it whole; the opened
# list is wide enough to show it; Connect opens it.
long="$work/serial/by-id/usb-Quorvex_ZEV5_Service_Adapter_A50285BI-if00-port0"
mkdir -p "$(dirname "$long")"
ln -s "$pty" "$long"
saved_ini=$(cat "$ini")
sed -i "/^\[ZEV5 ARM11\]\$/a PortDevice=$long" "$ini"
run_zevlink longname
await_shown 15 104
expect tip 104 130 "$long"
focus_window "ZEV5 Update/Setup"
windows_before=$(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort)
click_control 104 130
new_window() { comm -13 <(echo "$windows_before") <(xdotool search --onlyvisible --name '.*' 2>/dev/null | sort) | tail -1; }
wait_for 10 test -n "$(new_window)" || fatal "the port list did not open"
eval "$(xdotool getwindowgeometry --shell "$(new_window)")"
read -r _ _ _ _ _ list_w _ < <(grep -m1 "^control	104	130	" "$journal")
# Even at three pixels a character the name needs more than the control has.
[ "$WIDTH" -ge $(( ${#long} * 3 )) ] && [ "$WIDTH" -gt "$list_w" ] ||
  fail "the opened port list is $WIDTH pixels wide for a name of ${#long} characters (the control: $list_w)"
import -window root "$out/port-list.png" || fail "no screenshot of the opened port list"
xdotool key Escape
sleep 0.3
focus_window "ZEV5 Update/Setup"
xdotool key alt+c
await 30 text 104 111 "Connecting to ZEV Loader passed!"
focus_window "ZEV5 Update/Setup"
xdotool key Escape
await_exit 30
expect closed 104 2
printf '%s\n' "$saved_ini" >"$ini"

# ---------------------------------------------------------------- run 5

# A desktop at 192 dpi: the same dialog at twice the size, fonts included.
if command -v xrdb >/dev/null 2>&1; then
  printf 'Xft.dpi: 192\n' | xrdb -merge
else
  xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t192\n')"
fi
run_zevlink hidpi
await_shown 15 104
# The fonts, 11 pixels at 96 dpi, are 22 here.
expect scale 2 Xft.dpi 22
focus_window "ZEV5 Update/Setup"
wid=$(window_of "ZEV5 Update/Setup")
eval "$(xdotool getwindowgeometry --shell "$wid")"
big_w=$WIDTH big_h=$HEIGHT
# Twice the 96 dpi window within a few per cent, and at least 600 x 900
# whatever the fonts measure.
for pair in "$big_w:$real_w:600" "$big_h:$real_h:900"; do
  IFS=: read -r big small least <<<"$pair"
  [ "$big" -ge "$least" ] && [ $(( big * 100 )) -ge $(( small * 195 )) ] && [ $(( big * 100 )) -le $(( small * 205 )) ] ||
    fail "at 192 dpi the window is $big_w x $big_h; at 96 dpi $real_w x $real_h"
done
import -window root "$out/hidpi.png" || fail "no screenshot at 192 dpi"
xdotool key Escape
await_exit 30
expect closed 104 2

if [ "$failures" -gt 0 ]; then
  show_journal
  exit 1
fi
echo "PASS: screenshots in $out"
exit 0
