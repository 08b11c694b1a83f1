#!/usr/bin/env bash
# The Debian packages on a clean Debian 12: a minimal system made with
# debootstrap from Debian's archive, the command line installed into it alone
# with `apt-get install ./zevlink-cli_*.deb` (its dependencies from the
# archive), where what apt brought with it is listed and may hold no window
# system (X, FLTK); then the simulator's package beside it, and in that
# system: zevlink-cli --version, list-ports, an update of the installed
# zev5-sim with the maintenance files where an administrator puts them
# (/var/lib/zevlink); then `apt-get purge` of both, after which nothing of
# the packages may be left and the system must look as it did before.
#
# clean_install_test.sh BUILD_DIR     (as root; needs debootstrap and the network)
#
# The bootstrapped system is kept as a tar file in $ZEV_BOOTSTRAP_CACHE
# (default /var/cache/zevlink-test), with apt's lists and the packages
# downloaded, and made anew when it is older than two weeks.
set -euo pipefail
build=$(cd "${1:?usage: clean_install_test.sh BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
cache=${ZEV_BOOTSTRAP_CACHE:-/var/cache/zevlink-test}
fail() { echo "clean_install_test: $*" >&2; exit 1; }

# The archive this machine's own apt takes Debian's main packages from: the
# first URI of its sources (deb822 .sources files or one-line sources.list)
# that serves bookworm with the component main. $ZEV_DEBIAN_MIRROR overrides.
machine_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() { if (uris != "" && suites ~ /(^| )bookworm( |$)/ && comps ~ /(^| )main( |$)/ && types ~ /(^| )deb( |$)/) { split(uris, u, " "); print u[1]; found = 1; exit } uris = suites = comps = types = "" }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      tolower($1) == "uris:" { $1 = ""; uris = $0; sub(/^ +/, "", uris) }
      tolower($1) == "suites:" { $1 = ""; suites = $0 }
      tolower($1) == "components:" { $1 = ""; comps = $0 }
      tolower($1) == "types:" { $1 = ""; types = $0 }
      END { if (!found) flush() }
    ' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ } if ($(i + 1) == "bookworm") for (k = i + 2; k <= NF; k++) if ($k == "main") { print $i; exit } }' "$f"
  done
}
mirror=${ZEV_DEBIAN_MIRROR:-$(machine_mirror | head -n 1)}
[ -n "$mirror" ] || fail "no apt source of this machine serves bookworm main: set ZEV_DEBIAN_MIRROR"
[ "$(id -u)" -eq 0 ] || fail "needs root (chroot, mount)"
command -v debootstrap >/dev/null || fail "debootstrap is missing (bash scripts/install-deps.sh)"
start=$SECONDS

work=$(mktemp -d /var/tmp/zevlink-clean-install-XXXXXX)
root=$work/root
sim_pid=
# Everything mounted inside the root, innermost last: unmounted in reverse,
# and the root is removed only when nothing is mounted under it any more.
mounts=()
cleanup() {
  local status=$?
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}" || true
  done
  if grep -qF " $work/" /proc/self/mounts; then
    echo "clean_install_test: still mounted under $work, left in place:" >&2
    grep -F " $work/" /proc/self/mounts >&2
  else
    rm -rf "$work"
  fi
  exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# The packages of this build, the ones its other checks read when they made them.
made=$(bash "$src/tests/package/deb_of_build.sh" "$build") || fail "no Debian packages of $build"
deb=$(grep '/zevlink-cli_[^/]*\.deb$' <<<"$made") || fail "no zevlink-cli package among: $made"
sim_deb=$(grep '/zevlink-sim_[^/]*\.deb$' <<<"$made") || fail "no zevlink-sim package among: $made"
debname=$(basename "$deb")
sim_debname=$(basename "$sim_deb")

# The clean system, from the cache when it is fresh enough. Only one run
# makes or reads the cache at a time.
mkdir -p "$cache"
tarball=$cache/bookworm-minbase.tar
exec 9>"$cache/lock"
flock 9
t0=$SECONDS
if [ -f "$tarball" ] && [ -n "$(find "$tarball" -mtime -14)" ]; then
  bootstrap="from the cache $tarball"
else
  rm -f "$tarball"
  debootstrap --variant=minbase bookworm "$work/fresh" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
  # apt's lists in the cache too; the packages debootstrap fetched are
  # installed, their files need not be kept.
  chroot "$work/fresh" apt-get update -q >"$work/apt-update.log" 2>&1 ||
    { cat "$work/apt-update.log" >&2; fail "apt-get update failed in the new system"; }
  chroot "$work/fresh" apt-get clean
  tar -C "$work/fresh" -cf "$tarball.part" . && mv "$tarball.part" "$tarball"
  rm -rf "$work/fresh"
  bootstrap="made with debootstrap from $mirror"
fi
mkdir "$root"
tar -C "$root" -xf "$tarball"
flock -u 9
bootstrap_s=$((SECONDS - t0))

# /proc for the programs (their own directory, dpkg), and a pseudo-terminal
# instance of the system's own for zev5-sim.
mount -t proc proc "$root/proc"
mounts+=("$root/proc")
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$root/dev/pts"
mounts+=("$root/dev/pts")
rm -f "$root/dev/ptmx"
ln -s pts/ptmx "$root/dev/ptmx"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

# What the system holds before the package comes: every path with its type
# and mode, apart from what changes with any apt run.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev/pts -o -path ./tmp -o -path ./var/log \
    -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune -o -printf '%y %m %p\n') |
    grep -v '^. [0-7]* \./etc/ld\.so\.cache$' | sort
}
snapshot >"$work/before"

# The packages apt fetches for the dependencies are kept between runs.
mkdir -p "$cache/archives"
cp "$cache"/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
cp "$deb" "$sim_deb" "$root/tmp/"
chmod 644 "$root/tmp/$debname" "$root/tmp/$sim_debname"
t0=$SECONDS
in_root apt-get update -q >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; fail "apt-get update failed"; }
in_root sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ./$debname" \
  >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install ./$debname failed"; }
install_s=$((SECONDS - t0))
# What came with the command line alone: no window system, whose libraries
# a bench without a desktop has no use for.
brought=$(sed -n 's/^Unpacking \([^ :]*\).*/\1/p' "$work/apt.log" | sort)
packages=$(wc -l <<<"$brought")
echo "clean_install_test: apt-get install ./$debname brought $packages packages:" $brought
x=$(grep -E '^(libx11|libxcb|libxau|libxdmcp|libxext|libxft|libxrender|libxinerama|libxfixes|libxcursor|libfltk|libfontconfig|libgl|libegl|libwayland|x11-|xkb-)' <<<"$brought" || true)
[ -z "$x" ] || fail "zevlink-cli brought a window system with it:" $x
# The simulator for the run below, from its own package.
in_root sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends ./$sim_debname" \
  >>"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install ./$sim_debname failed"; }
cp "$root"/var/cache/apt/archives/*.deb "$cache/archives/" 2>/dev/null || true

# The programs, installed.
version=$(in_root zevlink-cli --version) || fail "zevlink-cli --version failed"
grep -qx "zevlink-cli $(dpkg-deb -f "$deb" Version) (ZEV5 ARM11/Cortex)" <<<"$version" ||
  fail "zevlink-cli --version says: $version"

# The box, the installed simulator, mapped as COM1 in root's settings.
in_root sh -c 'mkdir -p /root/.config/Quorvex && printf "[Ports]\nCOM1=/tmp/zev5\n" >/root/.config/Quorvex/zevlink.ini'
chroot "$root" /usr/bin/zev5-sim --serial 20012345 --link /tmp/zev5 >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
# The link leads to the terminal as the new system names it.
for _ in $(seq 100); do [ -L "$root/tmp/zev5" ] && break; sleep 0.05; done
[ -L "$root/tmp/zev5" ] || fail "zev5-sim did not start: $(cat "$work/sim.log")"

ports=$(in_root zevlink-cli list-ports 2>&1) || fail "zevlink-cli list-ports failed: $ports"
grep -qx "COM1 -> /tmp/zev5  \[Ports\]" <<<"$ports" || fail "list-ports does not show COM1: $ports"

# The maintenance files where the administrator puts them, as README says:
# the package's demo files, copied.
in_root sh -c 'install -d -m 755 /var/lib/zevlink && cp /usr/share/zevlink/demo/* /var/lib/zevlink/'
help=$(in_root zevlink-cli --help) || fail "zevlink-cli --help failed"
[ "$(tail -1 <<<"$help")" = "Maintenance files: /var/lib/zevlink" ] ||
  fail "zevlink-cli --help names another place: $(tail -1 <<<"$help")"
update=$(in_root zevlink-cli -p COM1 -b 115200 update current 2>&1) || fail "the update failed: $update"
grep -qx "Firmware  1.02" <<<"$update" || fail "the box has not got firmware 1.02: $update"
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=

# Purged with what it pulled in, nothing of the package is left, and the
# administrator's files are.
t0=$SECONDS
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get purge -y -q --autoremove zevlink-cli zevlink-sim" \
  >"$work/purge.log" 2>&1 || { cat "$work/purge.log" >&2; fail "apt-get purge failed"; }
purge_s=$((SECONDS - t0))
grep -i "warning" "$work/purge.log" >&2 && fail "apt-get purge warned"
for p in zevlink-cli zevlink-sim; do
  in_root dpkg-query -W -f='${Status}' $p >/dev/null 2>&1 && fail "dpkg still knows $p after purge"
done
left=()
while read -r path; do
  [ -e "$root$path" ] || [ -L "$root$path" ] || continue
  # Directories every system has (/usr/bin) were there before.
  grep -qF " .$path" "$work/before" || left+=("$path")
done < <({ dpkg-deb -c "$deb"; dpkg-deb -c "$sim_deb"; } | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort -u)
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
[ -f "$root/var/lib/zevlink/ZVFWIMG5.102" ] || fail "purge took the administrator's /var/lib/zevlink"
rm -rf "$root/var/lib/zevlink" "$root/root/.config"
snapshot >"$work/after"
diff -u "$work/before" "$work/after" >"$work/diff" || { cat "$work/diff" >&2; fail "the system differs after purge"; }

total_s=$((SECONDS - start))
echo "clean_install_test: $debname and $sim_debname on Debian 12 (bootstrap $bootstrap: ${bootstrap_s} s;" \
  "install of $debname with $packages packages: ${install_s} s; purge: ${purge_s} s; total ${total_s} s): passed"
