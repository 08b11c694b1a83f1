#!/usr/bin/env bash
# The icons on disk as ImageMagick sees them: every size the desktop and
# Windows ask for, square, with an alpha channel that leaves the corners
# transparent. (desktop_tests compares their pixels with the icon data.)
#
# usage: icon_files_test.sh RESOURCES_DIR
# Exit 77 (skipped) when ImageMagick is not installed.
set -uo pipefail
dir=$1
if ! command -v identify >/dev/null 2>&1 || ! command -v convert >/dev/null 2>&1; then
  echo "SKIP: ImageMagick is not installed"
  exit 77
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# alpha_at FILE X Y: the alpha of one pixel, 0 to 255.
alpha_at() {
  convert "$1" -alpha extract -depth 8 -format "%[fx:int(255*p{$2,$3}+0.5)]" info:
}

sizes=(16 32 48 256)
for size in "${sizes[@]}"; do
  png=$dir/zevlink-$size.png
  [ -f "$png" ] || { fail "$png is missing"; continue; }
  got=$(identify -format '%w %h %A' "$png" 2>&1)
  # %A names the alpha channel "True" in older ImageMagick, "Blend" in newer.
  case "$got" in
    "$size $size True" | "$size $size Blend") ;;
    *) fail "zevlink-$size.png is \"$got\"; want $size x $size with an alpha channel" ;;
  esac
  last=$((size - 1)) mid=$((size / 2))
  for corner in "0 0" "$last 0" "0 $last" "$last $last"; do
    # shellcheck disable=SC2086
    [ "$(alpha_at "$png" $corner)" = 0 ] || fail "zevlink-$size.png: corner $corner is not transparent"
  done
  [ "$(alpha_at "$png" "$mid" "$mid")" = 255 ] || fail "zevlink-$size.png: the middle is not opaque"
done

# The Windows icon: the same sizes, each with its alpha channel.
ico=$dir/zevlink.ico
got=$(identify -format '%w %h %A\n' "$ico" 2>&1 | sort -n | tr '\n' ';')
want=""
for size in "${sizes[@]}"; do want+="$size $size X;"; done
[ "$(sed 's/ \(True\|Blend\);/ X;/g' <<<"$got")" = "$want" ] ||
  fail "zevlink.ico holds \"$got\"; want ${sizes[*]} px, each with an alpha channel"

[ "$failures" -eq 0 ] || exit 1
echo "PASS"
