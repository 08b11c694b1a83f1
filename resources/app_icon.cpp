/*
 * Holds the application icon as two square images, 32 and 16 pixels, each stored as text rows of
 * palette digits with a matching transparency mask, and gives them out by resource id. A backend
 * calls FindIcon, then for each pixel of an image asks PixelIndex for a kIconPalette index and
 * Opaque whether to draw it. Both accept any coordinate and answer for points outside the image
 * instead of reading beyond the rows.
 */
#include "resources/app_icon.h"

#include "resources/resource_ids.h"

namespace zev::res {

// The usual 16-colour set: black, the eight dark and the seven bright colours.
const uint32_t kIconPalette[16] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0,
    0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
};

namespace {

// One string per row, top to bottom; PixelIndex indexes rows[y][x] directly, so every row must be
// exactly as long as the image is wide.
const char* const kRows32[32] = {
    "77777777777777777777777777777777",
    "77777777777777777777777777777777",
    "77111111111111111111111111111188",
    "77111111111111111111111111111188",
    "77111111111111111111111111111188",
    "77111111111111111111111111111188",
    "771111ffffffffffffffffffff111188",
    "771111ffffffffffffffffffff111188",
    "771111ffffffffffffffffffff111188",
    "771111111111111111111ffff1111188",
    "77111111111111111111ffff11111188",
    "7711111111111111111ffff111111188",
    "771111111111111111ffff1111111188",
    "77111111111111111ffff11111111188",
    "7711111111111111ffff111111111188",
    "771111111111111ffff1111111111188",
    "77111111111111ffff11111111111188",
    "7711111111111ffff111111111111188",
    "771111111111ffff1111111111111188",
    "77111111111ffff11111111111111188",
    "7711111111ffff111111111111111188",
    "771111111ffff1111111111111111188",
    "77111111ffff11111111111111111188",
    "771111ffffffffffffffffffff111188",
    "771111ffffffffffffffffffff111188",
    "771111fffffffffffffffffffaaaa188",
    "7711111111111111111111111aaaa188",
    "7711111111111111111111111aaaa188",
    "7711111111111111111111111aaaa188",
    "77111111111111111111111111111188",
    "77888888888888888888888888888888",
    "77888888888888888888888888888888",
};

// The 16-pixel image in the same format; its width and height come from FindIcon, not from these
// strings.
const char* const kRows16[16] = {
    "7777777777777777",
    "7111111111111118",
    "7111111111111118",
    "711ffffffffff118",
    "71111111111f1118",
    "7111111111f11118",
    "711111111f111118",
    "71111111f1111118",
    "7111111f11111118",
    "711111f111111118",
    "71111f1111111118",
    "7111f11111111118",
    "711fffffffffaa18",
    "711111111111aa18",
    "7111111111111118",
    "7888888888888888",
};

// The corners are rounded off.
const char* const kMask32[32] = {
    "...xxxxxxxxxxxxxxxxxxxxxxxxxx...",
    ".xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.",
    ".xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
    ".xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.",
    ".xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx.",
    "...xxxxxxxxxxxxxxxxxxxxxxxxxx...",
};

// At this size only the four corner pixels are transparent.
const char* const kMask16[16] = {
    ".xxxxxxxxxxxxxx.",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    "xxxxxxxxxxxxxxxx",
    ".xxxxxxxxxxxxxx.",
};

}  // namespace

// Maps a lowercase hexadecimal digit to its value, e.g. '7' gives 7 and 'f' gives 15; any other
// character, uppercase included, falls back to index 0, black in kIconPalette.
int IconImage::PixelIndex(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return -1;
  char c = rows[y][x];
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// A null mask makes every pixel inside the image opaque; with a mask, any character but '.' counts
// as opaque.
bool IconImage::Opaque(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  return mask == nullptr || mask[y][x] != '.';
}

// The resource is a function-local static, built on the first call and kept, so the returned
// pointer stays valid; its images are listed 32 then 16 to keep the largest-first order the header
// promises.
const IconResource* FindIcon(int id) {
  static const IconResource appIcon{kAppIcon, {{32, 32, kRows32, kMask32}, {16, 16, kRows16, kMask16}}};
  return id == kAppIcon ? &appIcon : nullptr;
}

}  // namespace zev::res
