#pragma once
// The application icon as data: 16-colour images, one palette index per
// pixel, with a mask of the pixels that are left transparent. A backend
// turns them into whatever its toolkit draws.

#include <cstdint>
#include <vector>

namespace zev::res {

struct IconImage {
  int width;
  int height;
  // `height` rows of `width` hexadecimal digits, each an index into kIconPalette.
  const char* const* rows;
  // `height` rows of `width` characters, '.' where the pixel is
  // transparent; nullptr when every pixel is opaque. The colour under a
  // transparent pixel is what a backend without transparency shows.
  const char* const* mask = nullptr;
  // Palette index of a pixel, or -1 outside the image.
  int PixelIndex(int x, int y) const;
  // False for a transparent pixel and outside the image.
  bool Opaque(int x, int y) const;
};

struct IconResource {
  int id;
  std::vector<IconImage> images;  // largest first
};

// The 16 colours as 0xRRGGBB.
extern const uint32_t kIconPalette[16];

// nullptr when there is no icon with that id.
const IconResource* FindIcon(int id);

}  // namespace zev::res
