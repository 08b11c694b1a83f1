// Writes the application icon at one size as a PAM image with transparency
// on standard output, for scripts/make_windows_icon.sh to turn into the
// desktop icons: the icons on disk are the window's own pixels.
//
// usage: icon_pam SIZE

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gui/fltk/desktop_layout_fltk.h"
#include "resources/resource_ids.h"

int main(int argc, char** argv) {
  char* end = nullptr;
  long size = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
  if (argc != 2 || end == argv[1] || *end != '\0' || size < 1 || size > 1024) {
    std::fprintf(stderr, "usage: icon_pam SIZE (1 to 1024 pixels)\n");
    return 2;
  }
  const zev::res::IconImage* image =
      zev::desktop::IconSourceFor(zev::res::FindIcon(zev::res::kAppIcon), static_cast<int>(size));
  if (image == nullptr) {
    std::fprintf(stderr, "icon_pam: there is no application icon\n");
    return 1;
  }
  std::vector<unsigned char> rgba = zev::desktop::IconRgba(*image, static_cast<int>(size));
  std::printf("P7\nWIDTH %ld\nHEIGHT %ld\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", size, size);
  if (std::fwrite(rgba.data(), 1, rgba.size(), stdout) != rgba.size() || std::fflush(stdout) != 0) {
    std::fprintf(stderr, "icon_pam: cannot write the image\n");
    return 1;
  }
  return 0;
}
