#!/usr/bin/env bash
# Rebuilds the icons on disk from the icon data the programs carry
# (resources/app_icon.cpp): the desktop icons resources/zevlink-<N>.png at
# 16, 32, 48 and 256 px, with transparent corners, and from the same PNGs
# resources/zevlink.ico, the Windows program's icon. The larger sizes repeat
# every pixel of the 16 or 32 px art a whole number of times, as the window
# does, so the 16-colour art stays sharp.
#
# usage: scripts/make_windows_icon.sh [BUILD_DIR]   (default: build)
# Needs a build with the desktop tests (for icon_pam) and ImageMagick; the
# PNGs and the .ico are kept in the tree so builds need neither.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
icon_pam=$build/tests/desktop/icon_pam
if [ ! -x "$icon_pam" ]; then
  echo "make_windows_icon.sh: $icon_pam is missing; build the target icon_pam first" >&2
  exit 1
fi
cd "$root/resources"
sizes=(16 32 48 256)
for size in "${sizes[@]}"; do
  # PNG32: always 8-bit RGBA, even where ImageMagick would pick a palette.
  "$icon_pam" "$size" | convert pam:- -strip "PNG32:zevlink-$size.png"
done
pngs=()
for size in "${sizes[@]}"; do pngs+=("zevlink-$size.png"); done
convert "${pngs[@]}" zevlink.ico
