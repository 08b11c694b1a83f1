// The desktop's scale, the dialog at two scales, and the icon's pixels:
// in the window and in the files the desktop and Windows take.

#include <gtest/gtest.h>

#include <FL/Fl_PNG_Image.H>

#include <cmath>
#include <cstdlib>
#include <string>

#include "gui/fltk/desktop_layout_fltk.h"
#include "resources/app_icon.h"
#include "resources/dialog_template.h"
#include "resources/resource_ids.h"

namespace zev::desktop {
namespace {

TEST(DesktopScale, TakesTheFirstSourceThatStatesAUsableValue) {
  struct Case {
    const char* override;
    const char* xftDpi;
    const char* gdkScale;
    double screenDpi;
    double factor;
    std::string source;
  } cases[] = {
      {nullptr, nullptr, nullptr, 0, 1, "default"},
      // The screen's own size, in quarter steps and never below 1.
      {nullptr, nullptr, nullptr, 96, 1, "screen"},
      {nullptr, nullptr, nullptr, 93.98, 1, "screen"},
      {nullptr, nullptr, nullptr, 144, 1.5, "screen"},
      {nullptr, nullptr, nullptr, 192, 2, "screen"},
      {nullptr, nullptr, nullptr, 72, 1, "screen"},
      {nullptr, nullptr, nullptr, NAN, 1, "default"},
      // GDK_SCALE before the screen; whole numbers only.
      {nullptr, nullptr, "2", 96, 2, "GDK_SCALE"},
      {nullptr, nullptr, "1", 192, 1, "GDK_SCALE"},
      {nullptr, nullptr, "1.5", 96, 1, "screen"},
      {nullptr, nullptr, "0", 192, 2, "screen"},
      {nullptr, nullptr, "two", 96, 1, "screen"},
      {nullptr, nullptr, "", 96, 1, "screen"},
      // Xft.dpi before GDK_SCALE.
      {nullptr, "192", "1", 96, 2, "Xft.dpi"},
      {nullptr, "96", "2", 192, 1, "Xft.dpi"},
      {nullptr, "120", nullptr, 96, 1.25, "Xft.dpi"},
      {nullptr, "192.0\n", nullptr, 96, 2, "Xft.dpi"},
      {nullptr, "1000", nullptr, 96, 4, "Xft.dpi"},
      {nullptr, "192dpi", "2", 96, 2, "GDK_SCALE"},
      {nullptr, "1e9", nullptr, 96, 1, "screen"},
      {nullptr, "nan", nullptr, 96, 1, "screen"},
      {nullptr, "-192", nullptr, 96, 1, "screen"},
      // The override before everything, as given.
      {"1.5", "192", "2", 192, 1.5, "ZEVLINK_SCALE"},
      {"3", nullptr, nullptr, 96, 3, "ZEVLINK_SCALE"},
      {"10", nullptr, nullptr, 96, 4, "ZEVLINK_SCALE"},
      {"0.5", nullptr, nullptr, 96, 1, "ZEVLINK_SCALE"},
      {"0", "192", nullptr, 96, 2, "Xft.dpi"},
      {"-2", "192", nullptr, 96, 2, "Xft.dpi"},
      {"inf", "192", nullptr, 96, 2, "Xft.dpi"},
  };
  for (const Case& c : cases) {
    DesktopScale s = DesktopScaleFrom({c.override, c.xftDpi, c.gdkScale, c.screenDpi});
    std::string where = std::string("override ") + (c.override ? c.override : "-") + ", Xft.dpi " +
                        (c.xftDpi ? c.xftDpi : "-") + ", GDK_SCALE " + (c.gdkScale ? c.gdkScale : "-") +
                        ", screen " + std::to_string(c.screenDpi);
    EXPECT_DOUBLE_EQ(s.factor, c.factor) << where;
    EXPECT_EQ(s.source, c.source) << where;
  }
}

// The main dialog at 96 and at 192 dpi: the same layout, twice the pixels.
TEST(DialogUnits, AtTwiceTheResolutionEverythingIsTwiceAsLarge) {
  const res::DialogTemplate* t = res::FindDialogTemplate(res::kMainDialog);
  ASSERT_NE(t, nullptr);
  const DialogUnits at96{6, 13, 1.0};
  const DialogUnits at192{6, 13, 2.0};
  // The window, 219 x 301 units: 329 x 489 pixels, then 657 x 978 (not
  // twice the rounded 96 dpi size: each scale rounds once).
  EXPECT_EQ(at96.X(t->rect.cx), 329);
  EXPECT_EQ(at96.Y(t->rect.cy), 489);
  EXPECT_EQ(at192.X(t->rect.cx), 657);
  EXPECT_EQ(at192.Y(t->rect.cy), 978);
  ASSERT_FALSE(t->controls.empty());
  for (const res::ControlTemplate& c : t->controls) {
    PixelRect a = ControlPixels(at96, c), b = ControlPixels(at192, c);
    EXPECT_LE(std::abs(b.x - 2 * a.x), 1) << c.id;
    EXPECT_LE(std::abs(b.y - 2 * a.y), 1) << c.id;
    EXPECT_LE(std::abs(b.w - 2 * a.w), 2) << c.id;
    EXPECT_LE(std::abs(b.h - 2 * a.h), 2) << c.id;
  }
  // Fonts, icons and lines grow by the same factor.
  EXPECT_EQ(at96.Pixels(11), 11);
  EXPECT_EQ(at192.Pixels(11), 22);
  EXPECT_EQ(at192.Pixels(32), 64);
  EXPECT_EQ(at192.Pixels(1), 2);
}

TEST(DialogUnits, AtAFractionalScaleNeighboursStillTouch) {
  const DialogUnits u{6, 13, 1.25};
  EXPECT_EQ(u.Pixels(11), 14);  // 13.75
  EXPECT_EQ(u.X(-5), -u.X(5));
  res::ControlTemplate left{1, res::ControlKind::kButton, "", {7, 261, 51, 14}, res::kPushButton, {}};
  res::ControlTemplate right{2, res::ControlKind::kButton, "", {58, 261, 51, 14}, res::kPushButton, {}};
  PixelRect a = ControlPixels(u, left), b = ControlPixels(u, right);
  EXPECT_EQ(a.x + a.w, b.x);
  EXPECT_EQ(a.h, b.h);
}

const res::IconResource* AppIcon() { return res::FindIcon(res::kAppIcon); }

TEST(IconSource, WholeMultiplesOfTheArtBeforeTheClosestImage) {
  const res::IconResource* icon = AppIcon();
  ASSERT_NE(icon, nullptr);
  struct Case {
    int size, from;
  } cases[] = {{16, 16}, {32, 32}, {48, 16}, {64, 32}, {256, 32}, {20, 16}, {30, 32}, {1000, 32}};
  for (const Case& c : cases) {
    const res::IconImage* image = IconSourceFor(icon, c.size);
    ASSERT_NE(image, nullptr) << c.size;
    EXPECT_EQ(image->width, c.from) << c.size;
  }
  EXPECT_EQ(IconSourceFor(nullptr, 32), nullptr);
  EXPECT_EQ(IconSourceFor(icon, 0), nullptr);
}

// What a pixel of `image` becomes: its palette colour, or transparent.
// "" when `got` is that, else what it is instead.
std::string PixelMismatch(const unsigned char* got, const res::IconImage& image, int x, int y) {
  unsigned want[4] = {0, 0, 0, 0};
  if (image.Opaque(x, y)) {
    uint32_t colour = res::kIconPalette[image.PixelIndex(x, y)];
    want[0] = (colour >> 16) & 0xFF, want[1] = (colour >> 8) & 0xFF, want[2] = colour & 0xFF, want[3] = 255;
  }
  // Under a transparent pixel any colour will do.
  for (int k = want[3] == 0 ? 3 : 0; k < 4; ++k) {
    if (got[k] != want[k]) {
      return "RGBA " + std::to_string(got[0]) + "," + std::to_string(got[1]) + "," + std::to_string(got[2]) + "," +
             std::to_string(got[3]) + ", want " + std::to_string(want[0]) + "," + std::to_string(want[1]) + "," +
             std::to_string(want[2]) + "," + std::to_string(want[3]);
    }
  }
  return "";
}

TEST(IconRgba, RepeatsEveryPixelAndKeepsTheCornersTransparent) {
  const res::IconImage& art = AppIcon()->images.front();
  ASSERT_EQ(art.width, 32);
  std::vector<unsigned char> rgba = IconRgba(art, 64);
  ASSERT_EQ(rgba.size(), 64u * 64 * 4);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(PixelMismatch(&rgba[(y * 64 + x) * 4], art, x / 2, y / 2), "") << x << "," << y;
    }
  }
  // Transparent pixels are transparent black, whatever the art has there.
  EXPECT_EQ(rgba[0] | rgba[1] | rgba[2] | rgba[3], 0);
  EXPECT_EQ(rgba[(64 * 64 - 1) * 4 + 3], 0);
  EXPECT_EQ(rgba[(32 * 64 + 32) * 4 + 3], 255);

  // Art without a mask is opaque throughout.
  res::IconImage plain = art;
  plain.mask = nullptr;
  std::vector<unsigned char> opaque = IconRgba(plain, 32);
  for (size_t i = 3; i < opaque.size(); i += 4) ASSERT_EQ(opaque[i], 255) << i / 4;
  EXPECT_TRUE(IconRgba(art, 0).empty());
}

// The PNGs the desktop shows and the Windows icon is made of are the
// window's own icon, pixel for pixel; scripts/make_windows_icon.sh makes
// them again when the icon data changes.
TEST(IconFiles, ArePixelForPixelTheIconData) {
  for (int size : kIconSizes) {
    std::string path = std::string(ZEV_SOURCE_DIR) + "/resources/zevlink-" + std::to_string(size) + ".png";
    Fl_PNG_Image png(path.c_str());
    ASSERT_EQ(png.fail(), 0) << path << " cannot be read";
    ASSERT_EQ(png.w(), size) << path;
    ASSERT_EQ(png.h(), size) << path;
    ASSERT_EQ(png.d(), 4) << path << " has no alpha channel";
    ASSERT_EQ(png.count(), 1);
    const res::IconImage* art = IconSourceFor(AppIcon(), size);
    ASSERT_NE(art, nullptr);
    const auto* data = reinterpret_cast<const unsigned char*>(png.data()[0]);
    int lineSize = png.ld() != 0 ? png.ld() : size * 4;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        std::string mismatch =
            PixelMismatch(data + y * lineSize + x * 4, *art, x * art->width / size, y * art->height / size);
        ASSERT_EQ(mismatch, "") << path << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace zev::desktop
