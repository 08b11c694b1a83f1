#!/usr/bin/env bash
# zevlink-cli on real serial drivers: a Debian 12 kernel boots in QEMU (KVM,
# or TCG where /dev/kvm cannot be opened or does not boot the guest in a
# short trial; the output says which)
# from a small initramfs (busybox, the FTDI path's modules, a static
# zevlink-cli, the demo maintenance files), and the guest's serial port is
# wired to zev5-sim --pace on the host, either as a 16550A UART (the
# guest's ttyS1, the kernel's 8250 driver) or as an FTDI adapter behind
# xHCI (ttyUSB0, ftdi_sio). Scenarios, one boot each:
#   uart-update     list-ports, update + verify on ttyS1
#   ftdi-update     list-ports, update + verify on ttyUSB0; the driver's
#                   latency timer is 1 while the port is open, as before after
#   unplug-erase    the adapter is pulled out (device_del on QEMU's
#                   monitor) while the box erases a firmware sector
#   unplug-program  ... while the firmware is being programmed
# An unplug must end zevlink-cli with status 3 and the lost connection
# named, well within the answer's time limit; the time from unplug to exit
# is printed for each phase.
#
# serial_drivers_test.sh BUILD_DIR [SCENARIO...]
#
# The kernel package (apt-get download, never installed) and what is taken
# from it are kept in $ZEV_VM_CACHE (default /var/cache/zevlink-test) and
# fetched again when apt-cache names a newer one. Skipped only where
# qemu-system-x86_64 cannot run at all. ZEV_VM_KERNEL=bzImage boots the
# compressed kernel instead of the uncompressed one through its PVH entry.
set -euo pipefail
name=serial_drivers_test
build=$(cd "${1:?usage: serial_drivers_test.sh BUILD_DIR [SCENARIO...]}" && pwd)
shift
src=$(cd "$(dirname "$0")/../.." && pwd)
cache=${ZEV_VM_CACHE:-/var/cache/zevlink-test}
kernel_kind=${ZEV_VM_KERNEL:-vmlinux}
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(uart-update ftdi-update unplug-erase unplug-program)
# The answer limit while the box erases a sector is 10 s; a lost port must
# end the command long before that (the measured figure is printed).
unplug_bound_s=3

fail() { echo "$name: $*" >&2; exit 1; }
skip() { echo "$name: SKIPPED: $*"; exit 0; }
start_all=$SECONDS

command -v qemu-system-x86_64 >/dev/null ||
  skip "qemu-system-x86_64 is not installed (bash scripts/install-deps.sh installs qemu-system-x86)"
# KVM where the kernel offers it to us, QEMU's own emulation (TCG) otherwise:
# QEMU takes the first accelerator of the list that it can open.
accel=(-accel kvm -accel tcg)
if ! probe=$(printf 'info kvm\nquit\n' | timeout 60 qemu-system-x86_64 "${accel[@]}" -M q35 -m 64 -nodefaults \
  -display none -S -monitor stdio 2>&1); then
  skip "qemu-system-x86_64 cannot run here: $probe"
fi
if grep -q "kvm support: enabled" <<<"$probe"; then
  accel_name=KVM
else
  why=$(grep -m1 -i "kvm" <<<"$probe" | grep -v "info kvm" | tr -d '\r' || true)
  accel_name="TCG (KVM could not be used${why:+: $why})"
fi
echo "$name: accelerator $accel_name"
for tool in apt-get apt-cache dpkg-deb depmod cpio socat xz readelf strip flock; do
  command -v "$tool" >/dev/null || fail "$tool is missing (bash scripts/install-deps.sh)"
done
busybox=$(command -v busybox) || fail "busybox is missing (busybox-static)"
[ -x "$build/zev5-sim" ] || fail "$build/zev5-sim is missing"

work=$(mktemp -d /var/tmp/zevlink-vm-XXXXXX)
sim_pid=
qemu_pid=
stop_pid() {  # stop_pid PID: TERM, then KILL after 5 s
  local pid=$1 i
  kill "$pid" 2>/dev/null || return 0
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  local status=$?
  [ -z "$qemu_pid" ] || stop_pid "$qemu_pid"
  [ -z "$sim_pid" ] || stop_pid "$sim_pid"
  if [ $status -ne 0 ] && [ -z "${ZEV_VM_KEEP:-}" ]; then
    echo "$name: the run's files were in $work (ZEV_VM_KEEP=1 keeps them)" >&2
  fi
  [ -n "${ZEV_VM_KEEP:-}" ] || rm -rf "$work"
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

is_static() { ! readelf -l "$1" 2>/dev/null | grep -q "program interpreter" && readelf -h "$1" >/dev/null 2>&1; }

# --- The kernel: Debian's current linux-image-*-amd64, from the cache when
# it holds that version.
mkdir -p "$cache/kernel"
exec 9>"$cache/lock"
flock 9
t0=$SECONDS
# Without the network, the newest kernel fetched before will do.
newest_cached() { ls -d "$cache"/kernel/linux-image-*/ 2>/dev/null | sort -V | tail -1 | sed 's|/$||'; }
current_kernel() {
  apt-cache depends linux-image-amd64 2>/dev/null | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }'
}
pkg=$(current_kernel)
# A system whose package lists were never fetched knows no kernel package.
if [ -z "$pkg" ] && [ "$(id -u)" -eq 0 ]; then
  apt-get update -q >"$work/apt-update.log" 2>&1 || true
  pkg=$(current_kernel)
fi
version=
[ -z "$pkg" ] || version=$(apt-cache show --no-all-versions "$pkg" 2>/dev/null | awk '$1 == "Version:" { print $2; exit }')
if [ -n "$pkg" ] && [ -n "$version" ]; then
  kdir=$cache/kernel/${pkg}_$version
else
  # No apt lists here: the newest kernel fetched before, if any.
  kdir=$(newest_cached)
  [ -n "$kdir" ] || fail "apt-cache names no linux-image-amd64 package (apt-get update) and none is cached"
fi
# The FTDI path: the xHCI controller's driver and the adapter's.
wanted=(xhci-pci ftdi_sio)
if [ -f "$kdir/ready" ]; then
  kernel_from="from the cache $kdir"
else
  fetch=$work/fetch
  mkdir -p "$fetch"
  # apt fetches as its own user where that user may write.
  if id _apt >/dev/null 2>&1; then chown _apt "$fetch"; fi
  if ! (cd "$fetch" && apt-get download -q "$pkg=$version") >"$work/download.log" 2>&1; then
    cat "$work/download.log" >&2
    [ -n "$(newest_cached)" ] || fail "apt-get download $pkg=$version failed"
    kdir=$(newest_cached)
    echo "$name: apt-get download $pkg=$version failed: the cached $kdir instead"
  fi
fi
if [ -f "$kdir/ready" ]; then
  : "${kernel_from:=from the cache $kdir}"
else
  deb=$(ls "$fetch"/*.deb)
  dpkg-deb -x "$deb" "$fetch/root"
  kver=$(ls "$fetch/root/lib/modules")
  [ "$(wc -w <<<"$kver")" -eq 1 ] || fail "the package holds modules for several kernels: $kver"
  rm -rf "$kdir.part"
  mkdir -p "$kdir.part/modules"
  cp "$fetch/root/boot/vmlinuz-$kver" "$kdir.part/bzImage"
  # The uncompressed kernel inside the bzImage (xz-compressed in Debian's),
  # which QEMU boots through its PVH entry without decompressing it first.
  offset=$(LC_ALL=C grep -m1 -obUaP '\xfd7zXZ\x00' "$kdir.part/bzImage" | cut -d: -f1) || true
  if [ -n "$offset" ]; then
    # xz stops after the stream, which ends tail early: only the result counts.
    tail -c +$((offset + 1)) "$kdir.part/bzImage" | xz -dcq --single-stream >"$kdir.part/vmlinux" 2>/dev/null || true
    readelf -h "$kdir.part/vmlinux" >/dev/null 2>&1 || rm -f "$kdir.part/vmlinux"
  fi
  # modules.dep is made on installation; depmod makes it in the unpacked tree.
  depmod -b "$fetch/root" "$kver" || fail "depmod failed on $deb"
  dep=$fetch/root/lib/modules/$kver/modules.dep
  # Each wanted module after its dependencies: modules.dep lists those so
  # that they load from last to first.
  order=()
  for m in "${wanted[@]}"; do
    line=$(grep -E "(^|/)${m}\.ko(\.[a-z]+)?:" "$dep") || fail "$m is not in $dep"
    read -r -a deps <<<"${line#*:}"
    for ((i = ${#deps[@]} - 1; i >= -1; i--)); do
      if [ $i -ge 0 ]; then f=${deps[$i]}; else f=${line%%:*}; fi
      printf '%s\n' "${order[@]}" | grep -qxF "$f" || order+=("$f")
    done
  done
  for f in "${order[@]}"; do
    case $f in *.ko) ;; *) fail "$f: compressed modules are not handled" ;; esac
    cp "$fetch/root/lib/modules/$kver/$f" "$kdir.part/modules/"
    basename "$f" >>"$kdir.part/modules/load-order"
  done
  cp "$dep" "$kdir.part/modules.dep"
  echo "$kver" >"$kdir.part/release"
  cp "$deb" "$kdir.part/"
  touch "$kdir.part/ready"
  # Older kernels go when a new one has come.
  for old in "$cache"/kernel/linux-image-*; do
    [ "$old" = "$kdir.part" ] || rm -rf "$old"
  done
  mv "$kdir.part" "$kdir"
  kernel_from="fetched with apt-get download"
fi
flock -u 9
kver=$(cat "$kdir/release")
kernel_s=$((SECONDS - t0))
if [ "$kernel_kind" = vmlinux ] && [ ! -f "$kdir/vmlinux" ]; then
  echo "$name: no uncompressed kernel could be taken from the bzImage: booting the bzImage"
  kernel_kind=bzImage
fi

# --- The initramfs.
t0=$SECONDS
cmake --build "$build" --target zevlink-cli-static >"$work/static-build.log" 2>&1 ||
  { cat "$work/static-build.log" >&2; fail "building zevlink-cli-static failed"; }
static_s=$((SECONDS - t0))
rootfs=$work/rootfs
mkdir -p "$rootfs"/{bin,files,lib/modules}
strip -o "$rootfs/bin/zevlink-cli" "$build/zevlink-cli-static"
is_static "$rootfs/bin/zevlink-cli" || fail "zevlink-cli-static is not statically linked"
cp "$busybox" "$rootfs/bin/busybox"
is_static "$rootfs/bin/busybox" || fail "$busybox is not statically linked (busybox-static)"
cp "$src/tests/vm/init" "$rootfs/init"
chmod 755 "$rootfs/init"
cp "$kdir"/modules/* "$rootfs/lib/modules/"
shopt -s nullglob
demo=("$src"/resources/demo/*)
shopt -u nullglob
[ ${#demo[@]} -gt 0 ] || fail "no demo maintenance files in $src/resources/demo"
cp "${demo[@]}" "$rootfs/files/"
initrd=$work/initramfs.cpio
(cd "$rootfs" && find . | LC_ALL=C sort | cpio -o -H newc -R 0:0 --quiet) >"$initrd"

# What the box must hold after an update: the newest demo files' versions,
# as the simulator's state file states them.
image=$(ls "$src"/resources/demo/ZVFWIMG5.* | sort | tail -1)
logic=$(ls "$src"/resources/demo/ZVLOGIC0.* | sort | tail -1)
fw_value=0x$(sed -n 's/^S3..01040004\(....\).*/\1/p;T;q' "$image")
[ "$fw_value" != 0x ] || fail "$image programs no version at 0x1040004"
logic_value=$((8000 + 10#${logic##*.}))
fw_text=${image##*.}
fw_text="${fw_text:0:1}.${fw_text:1:2}"

# --- One boot.
now() { echo "${EPOCHREALTIME/,/.}"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
# The console with the terminal's carriage returns taken out.
console_text() { tr -d '\r' <"$console"; }
# await PATTERN SECONDS: waits for a console line; false when the time
# passed or QEMU ended without it.
await() {
  local limit=$(( $2 * 50 )) i
  for ((i = 0; i < limit; i++)); do
    # Not grep -q: with pipefail, a writer cut off by the closed pipe would
    # make a match look like none.
    console_text | grep -E "$1" >/dev/null && return 0
    kill -0 "$qemu_pid" 2>/dev/null || { console_text | grep -E "$1" >/dev/null; return; }
    sleep 0.02
  done
  return 1
}
marker() { console_text | sed -n "s/^@@zev $1 //p" | tail -1; }
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }
monitor() { printf '%s\n' "$1" | timeout 10 socat - "UNIX-CONNECT:$work/monitor.sock" >>"$work/monitor.log" 2>&1; }
# Count of the requests of one command code the box has received.
requests() {
  [ -f "$transcript" ] || { echo 0; return; }
  awk -v c="$1" '$2 == "rx" && $5 == c { n++ } END { print n + 0 }' "$transcript"; }

scenario_failures=()
scenario_fail() { scenario_failures+=("$scenario: $*"); echo "$name: $scenario: FAILED: $*" >&2; }

run_scenario() {
  scenario=$1
  local kind test sim_args=() started
  case $scenario in
    uart-update) kind=uart test=update ;;
    ftdi-update) kind=ftdi test=update ;;
    # The loader needs 3 s for each erase and 40 ms for each programmed
    # block, as flash does: the unplug lands inside the phase.
    unplug-erase) kind=ftdi test=unplug sim_args=(--work-ms g:3000) ;;
    unplug-program) kind=ftdi test=unplug sim_args=(--work-ms h:40) ;;
    *) fail "unknown scenario $scenario" ;;
  esac
  local dir=$work/$scenario
  mkdir -p "$dir"
  console=$dir/console.log
  transcript=$dir/transcript
  started=$SECONDS

  "$build/zev5-sim" --pace --state "$dir/box.state" --transcript "$transcript" "${sim_args[@]}" \
    >"$dir/sim.out" 2>"$dir/sim.log" &
  sim_pid=$!
  local pty='' i
  for i in $(seq 100); do
    # The shell that starts it may not have made the file yet.
    pty=$(head -1 "$dir/sim.out" 2>/dev/null || true)
    [ -n "$pty" ] && break
    sleep 0.05
  done
  [ -n "$pty" ] || fail "$scenario: zev5-sim named no terminal: $(cat "$dir/sim.log")"

  local port devices
  if [ $kind = uart ]; then
    port=/dev/ttyS1
    devices=(-device "isa-serial,chardev=box,index=1")
  else
    port=/dev/ttyUSB0
    devices=(-device "qemu-xhci,id=xhci" -device "usb-serial,chardev=box,id=ftdi,bus=xhci.0")
  fi
  local kernel=$kdir/$kernel_kind attempt
  for attempt in 1 2; do
    : >"$console"
    rm -f "$work/monitor.sock"
    qemu-system-x86_64 "${accel[@]}" -M q35 -m 256 -smp 1 -nodefaults -display none -no-reboot \
      -kernel "$kernel" -initrd "$initrd" \
      -append "console=ttyS0,115200 quiet loglevel=3 panic=-1 zevtest=$test zevport=$port" \
      -chardev "file,id=con,path=$console" -serial chardev:con \
      -monitor "unix:$work/monitor.sock,server=on,wait=off" \
      -chardev "serial,id=box,path=$pty" "${devices[@]}" >"$dir/qemu.log" 2>&1 &
    qemu_pid=$!
    await '^@@zev booted ' 60 && break
    stop_pid "$qemu_pid"
    qemu_pid=
    if [ $attempt = 1 ] && [ "$kernel_kind" = vmlinux ]; then
      echo "$name: the uncompressed kernel did not boot (PVH): booting the bzImage from now on"
      tail -n 5 "$dir/qemu.log" "$console" >&2 || true
      kernel_kind=bzImage
      kernel=$kdir/bzImage
      continue
    fi
    cat "$dir/qemu.log" >&2
    console_text >&2
    fail "$scenario: the guest did not boot"
  done
  local booted
  booted=$(marker booted)

  local unplug_at='' exit_at='' at_unplug=''
  if [ $test = unplug ]; then
    # The moment from the box's side: the first erase request, 1 s into
    # the box's work on it; or the tenth programmed block.
    local code want
    if [ "$scenario" = unplug-erase ]; then code=67 want=1; else code=68 want=10; fi
    local limit=$((90 * 100)) ok=
    for ((i = 0; i < limit; i++)); do
      [ "$(requests $code)" -ge $want ] && { ok=1; break; }
      kill -0 "$qemu_pid" 2>/dev/null || break
      sleep 0.01
    done
    if [ -z "$ok" ]; then
      scenario_fail "the box got no request 0x$code (count $want) before the time passed"
    else
      if [ "$scenario" = unplug-erase ]; then sleep 1; fi
      at_unplug=$(requests $code)
      unplug_at=$(now)
      monitor "device_del ftdi" || scenario_fail "QEMU's monitor did not take device_del"
      await '^@@zev exited ' 60 && exit_at=$(now)
    fi
  fi
  await '^@@zev done' 150 || scenario_fail "the guest did not finish within its time"
  # The guest powers itself off; QEMU then ends.
  for i in $(seq 100); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 0.1; done
  stop_pid "$qemu_pid"
  qemu_pid=
  stop_pid "$sim_pid"
  sim_pid=

  console_text | sed -n 's/^@@zev \(ports\|out\|err\) /  \1| /p' >"$dir/programs.log"
  console_text | grep -E '^@@zev error ' >&2 && scenario_fail "the guest reported an error"
  local ports result
  ports=$(console_text | sed -n 's/^@@zev ports //p')
  grep -qE "^${port} " <<<"$ports" || scenario_fail "list-ports does not name $port:"$'\n'"$ports"
  [ "$(field "$(marker list-ports)" rc)" = 0 ] || scenario_fail "list-ports failed"
  result=$(marker result)
  local rc
  rc=$(field "$result" rc)
  local out err
  out=$(console_text | sed -n 's/^@@zev out //p')
  err=$(console_text | sed -n 's/^@@zev err //p')
  if [ $test = update ]; then
    [ "$rc" = 0 ] || scenario_fail "zevlink-cli update verify exited with status ${rc:-none}"
    grep -qx "Verify: Flash matches ${image##*/} (firmware $fw_text)" <<<"$out" ||
      scenario_fail "verify did not find ${image##*/} in the box's flash"
    local state_line
    state_line=$(grep -m1 '^# Stored firmware value' "$dir/box.state" 2>/dev/null || true)
    [ "$state_line" = "# Stored firmware value $fw_value, stored logic value $logic_value." ] ||
      scenario_fail "the box's state says '$state_line', not firmware $fw_value and logic $logic_value"
    if [ $kind = ftdi ]; then
      local before low other after
      before=$(field "$result" latency_before)
      low=$(field "$result" latency_open_low)
      other=$(field "$result" latency_open_other)
      after=$(field "$result" latency_after)
      console_text | sed -n "s/^@@zev latency_timer was \(.*\)/$name: $scenario: the adapter's latency_timer was \1/p"
      echo "$name: $scenario: latency_timer $before ms before; while open: $low readings of 1 ms," \
        "$other of another value; $after ms after"
      [ "$before" = 16 ] || scenario_fail "latency_timer read $before before zevlink-cli ran, not the driver's 16"
      # A reading may fall between open and the low-latency request or
      # between its undoing and the close; nearly all must be 1.
      if [ "${low:-0}" -lt 5 ] || [ "${other:-0}" -gt 2 ]; then
        scenario_fail "latency_timer was not 1 while the port was open ($low readings of 1, $other others)"
      fi
      [ "$after" = "$before" ] || scenario_fail "latency_timer is $after after zevlink-cli ended, not $before again"
    fi
  else
    local took
    if [ -n "$unplug_at" ] && [ -n "$exit_at" ]; then
      took=$(elapsed "$unplug_at" "$exit_at")
      local in_guest
      in_guest=$(field "$result" gone_to_exit_cs)
      case $in_guest in
        '' | none) in_guest="before the device had left sysfs" ;;
        *) in_guest="$(awk -v c="$in_guest" 'BEGIN { printf "%.2f", c / 100 }') s after the device left sysfs" ;;
      esac
      echo "$name: $scenario: unplugged after $at_unplug request(s) 0x$code; zevlink-cli exited" \
        "${took} s after device_del (in the guest: $in_guest), status ${rc:-none}"
      awk -v t="$took" -v b=$unplug_bound_s 'BEGIN { exit !(t < b) }' ||
        scenario_fail "zevlink-cli needed $took s from the unplug to its exit (bound ${unplug_bound_s} s)"
    elif [ -n "$unplug_at" ]; then
      scenario_fail "zevlink-cli did not exit within 60 s of the unplug"
    fi
    [ "$rc" = 3 ] || scenario_fail "zevlink-cli exited with status ${rc:-none} after the unplug, not 3"
    grep -qF "the connection to the box was lost" <<<"$err" ||
      scenario_fail "stderr does not say \"the connection to the box was lost\""
    grep -qF "/dev/ttyUSB0" <<<"$err" || scenario_fail "stderr does not name /dev/ttyUSB0"
    # Nothing is sent on a port that is gone.
    grep -qF "Starting firmware please wait" <<<"$out" &&
      scenario_fail "zevlink-cli told a box it cannot reach any more to start its firmware"
  fi
  if [ ${#scenario_failures[@]} -gt 0 ] && grep -q "^$scenario: " < <(printf '%s\n' "${scenario_failures[@]}"); then
    echo "--- $scenario: the programs' output in the guest:" >&2
    cat "$dir/programs.log" >&2
    echo "--- zev5-sim:" >&2
    cat "$dir/sim.log" >&2
  fi
  echo "$name: $scenario ($kernel_kind, ${accel_name%% *}, booted at $(field "$booted" uptime) s guest time):" \
    "$((SECONDS - started)) s"
}

echo "$name: kernel $kver $kernel_from (${kernel_s} s); static zevlink-cli built in ${static_s} s;" \
  "initramfs $(($(stat -c %s "$initrd") / 1024)) KiB"

# A KVM that opens may still not run this kernel usefully (nested
# virtualisation without the processor's help boots it at a crawl, if at
# all): one boot decides, a few seconds where KVM works.
kvm_trial_s=8
if [ "$accel_name" = KVM ]; then
  t0=$SECONDS
  console=$work/kvm-trial.log
  : >"$console"
  qemu-system-x86_64 -accel kvm -M q35 -m 256 -smp 1 -nodefaults -display none -no-reboot \
    -kernel "$kdir/$kernel_kind" -initrd "$initrd" -append "console=ttyS0,115200 quiet loglevel=3 panic=-1 zevtest=trial" \
    -chardev "file,id=con,path=$console" -serial chardev:con >"$work/kvm-trial-qemu.log" 2>&1 &
  qemu_pid=$!
  if await '^@@zev booted ' $kvm_trial_s; then
    echo "$name: KVM booted the guest in $((SECONDS - t0)) s"
  else
    accel=(-accel tcg)
    accel_name="TCG (KVM did not boot the guest within ${kvm_trial_s} s)"
    echo "$name: accelerator $accel_name"
  fi
  stop_pid "$qemu_pid"
  qemu_pid=
fi
for s in "${scenarios[@]}"; do run_scenario "$s"; done

total_s=$((SECONDS - start_all))
if [ ${#scenario_failures[@]} -gt 0 ]; then
  for f in "${scenario_failures[@]}"; do echo "$name: failed: $f" >&2; done
  echo "$name: ${#scenarios[@]} scenarios in ${total_s} s: FAILED" >&2
  exit 1
fi
echo "$name: ${#scenarios[@]} scenarios in ${total_s} s: passed"
