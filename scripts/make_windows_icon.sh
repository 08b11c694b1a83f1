#!/usr/bin/env bash
# Rebuilds resources/zevlink.ico, the Windows program's icon, from the
# desktop icons: the 16 and 32 px images as drawn, 48 and 256 px as the
# 32 px image with every pixel repeated (the 16-colour art stays sharp).
# Needs ImageMagick; the .ico is kept in the tree so builds do not.
set -euo pipefail
cd "$(dirname "$0")/../resources"
convert zevlink-16.png zevlink-32.png \
  \( zevlink-32.png -filter point -resize 48x48 \) \
  \( zevlink-32.png -filter point -resize 256x256 \) \
  zevlink.ico
