#!/usr/bin/env bash
# Installs what building and testing zevlink needs on Debian 12 (run as root);
# with package names as arguments, installs those instead (those missing).
# install-deps.sh --build installs only what configuring and building the
# programs needs (the demo's set), none of the test tools.
set -euo pipefail
# The programs: the compiler and its tools; pkg-config finds libpq, which
# zevlink-cli's record database links; the configuration step asks for FLTK
# whatever targets are built afterwards.
build_pkgs=(cmake g++ ninja-build ccache pkg-config libpq-dev libfltk1.3-dev)
# The desktop program and its tests under a virtual X server need FLTK,
# Xvfb, xdotool and ImageMagick (screenshots). The Debian package needs
# dpkg-dev (dpkg-shlibdeps works out its Depends line); its tests lintian,
# and debootstrap for a clean system to install it on. The tests read
# zevlink-cli's JSON records with nlohmann-json (header-only). The test on
# real serial drivers boots a Debian kernel in QEMU from an initramfs made
# with busybox-static and cpio, the modules' order from kmod's depmod, and
# unplugs the USB adapter through QEMU's monitor socket with socat. The
# firmware image tests read S-records as tool chains write them: binutils'
# objcopy and srecord's srec_cat make them. The record database is reached
# through libpq (libpq-dev); its tests start a server of the postgresql
# package. The station's systemd unit is checked with systemd-analyze
# (systemd). Ports behind a serial device server are tested against
# Debian's ser2net in front of simulated boxes. ccache keeps the
# compiler's output for the next build, of this clone or another.
pkgs=("${build_pkgs[@]}" make libgtest-dev libgmock-dev googletest nlohmann-json3-dev
      xvfb xdotool imagemagick x11-utils xauth dpkg-dev lintian debootstrap
      qemu-system-x86 busybox-static cpio kmod socat xz-utils binutils srecord postgresql systemd ser2net)
if [ "${1:-}" = --build ]; then
  shift
  pkgs=("${build_pkgs[@]}" "$@")
elif [ $# -gt 0 ]; then
  pkgs=("$@")
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
fi
