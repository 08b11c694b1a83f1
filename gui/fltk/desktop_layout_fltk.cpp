/*
 * Computes the desktop window's layout without a toolkit. It picks the scale from the strongest
 * usable source, turns dialog units into pixels, and chooses and resamples icon images. It also
 * places controls and windows, builds the right-click menu from system-menu records, and maps
 * message-box type bits to an icon, button captions and the Escape answer.
 */
#include "gui/fltk/desktop_layout_fltk.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "gui/framework/message_box.h"

namespace zev::desktop {

namespace {
// Closed height of a drop-down list, in dialog units.
constexpr int kClosedListHeight = 12;

// ZEVLINK_SCALE and both dpi sources are clamped to the whole range; GDK_SCALE only to the top,
// since it is already at least 1.
constexpr double kMinScale = 1.0;
constexpr double kMaxScale = 4.0;

// A number and nothing else but spaces around it; false for anything else,
// infinities and NaN included.
bool ParseNumber(const char* text, double& value) {
  if (text == nullptr) return false;
  // strtod reports overflow only through errno, so a stale value left by an earlier call must not
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  // end == text means no digits at all; strtod skips leading white space itself.
  if (end == text || errno != 0 || !std::isfinite(v)) return false;
  while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
  if (*end != '\0') return false;
  value = v;
  return true;
}

double FromDpi(double dpi) {
  // 93.98 dpi gives 3.92 quarters, rounded to 4, so 1.0; 144 dpi gives 1.5; 120 dpi gives 1.25.
  double quarters = std::round(dpi / 96.0 * 4.0) / 4.0;
  return std::clamp(quarters, kMinScale, kMaxScale);
}

// Rounds to the nearest integer, halves away from zero.
int Round(double v) { return static_cast<int>(std::lround(v)); }
}  // namespace

DesktopScale DesktopScaleFrom(const ScaleSources& sources) {
  double v = 0;
  // A positive override below 1 is raised to 1 (0.5 gives 1); 0, negatives and unparsable text
  // fall through to Xft.dpi.
  if (ParseNumber(sources.override, v) && v > 0) return {std::clamp(v, kMinScale, kMaxScale), "ZEVLINK_SCALE"};
  // A resolution outside what any screen has is a typing error, not a wish.
  if (ParseNumber(sources.xftDpi, v) && v >= 24 && v <= 2000) return {FromDpi(v), "Xft.dpi"};
  // The toolkits that read GDK_SCALE take whole numbers only.
  if (ParseNumber(sources.gdkScale, v) && v >= 1 && v == std::floor(v)) {
    return {std::min(v, kMaxScale), "GDK_SCALE"};
  }
  // An unknown screen dpi of 0 fails the range test and leaves the default of 1.0.
  if (std::isfinite(sources.screenDpi) && sources.screenDpi >= 24 && sources.screenDpi <= 2000) {
    return {FromDpi(sources.screenDpi), "screen"};
  }
  return {};
}

// Rounded as the dialog managers' own conversion rounds: halves away from
// zero, so that negative positions stay symmetric.
int DialogUnits::X(int units) const { return Round(units * baseX * scale / 4.0); }
// With baseX 6, baseY 13 and scale 1.5, X(10) = round(22.5) = 23 and Y(8) = round(19.5) = 20.
int DialogUnits::Y(int units) const { return Round(units * baseY * scale / 8.0); }
int DialogUnits::Pixels(int at96) const { return std::max(1, Round(at96 * scale)); }

const res::IconImage* IconSourceFor(const res::IconResource* icon, int size) {
  if (icon == nullptr || icon->images.empty() || size <= 0) return nullptr;
  const res::IconImage* best = nullptr;
  for (const auto& image : icon->images) {
    // For size 48 with images 16 and 32, only 16 divides 48, so it wins over the wider 32.
    if (image.width > 0 && size % image.width == 0 && (best == nullptr || image.width > best->width)) best = &image;
  }
  if (best != nullptr) return best;
  best = &icon->images.front();
  for (const auto& image : icon->images) {
    // The comparison is strict, so a tie keeps the earlier image: size 20 with images 16 and 24
    // keeps 16.
    if (std::abs(image.width - size) < std::abs(best->width - size)) best = &image;
  }
  return best;
}

std::vector<unsigned char> IconRgba(const res::IconImage& image, int size) {
  std::vector<unsigned char> rgba;
  if (size <= 0 || image.width <= 0 || image.height <= 0) return rgba;
  rgba.reserve(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    // Nearest-neighbour sampling, multiplied in 64 bits; a 16-pixel image drawn at 48 repeats each
    // source row and column three times.
    int sy = static_cast<int>(static_cast<long long>(y) * image.height / size);
    for (int x = 0; x < size; ++x) {
      int sx = static_cast<int>(static_cast<long long>(x) * image.width / size);
      int index = image.PixelIndex(sx, sy);
      if (index < 0 || !image.Opaque(sx, sy)) {
        rgba.insert(rgba.end(), {0, 0, 0, 0});
        continue;
      }
      // Only the low four bits choose a palette entry, read as 0xRRGGBB.
      uint32_t colour = res::kIconPalette[index & 15];
      rgba.push_back(static_cast<unsigned char>(colour >> 16));
      rgba.push_back(static_cast<unsigned char>(colour >> 8));
      rgba.push_back(static_cast<unsigned char>(colour));
      rgba.push_back(255);
    }
  }
  return rgba;
}

DialogUnits DialogUnitsFromFont(int widthOf52Letters, int height) {
  DialogUnits u;
  // Integer form of width / 52 rounded: 337 gives 6, 338 (6.5 per letter) gives 7.
  u.baseX = std::max(1, (widthOf52Letters / 26 + 1) / 2);
  u.baseY = std::max(1, height);
  return u;
}

PixelRect ControlPixels(const DialogUnits& units, const res::ControlTemplate& control) {
  const res::DialogRect& r = control.rect;
  int cy = r.cy;
  if (control.kind == res::ControlKind::kList && (control.style & res::kDropDownList) != 0) {
    cy = std::min(cy, kClosedListHeight);
  }
  // Right and bottom edges are converted too, so that neighbours that touch
  // in dialog units touch in pixels.
  int x = units.X(r.x), y = units.Y(r.y);
  // The width is X(x + cx) - X(x), not X(cx): with baseX 6 at scale 1, x 1 and cx 1 give 3 - 2 = 1
  // pixel, so the control meets a neighbour starting at unit 2.
  return {x, y, units.X(r.x + r.cx) - x, units.Y(r.y + cy) - y};
}

PixelRect CentreIn(int w, int h, const PixelRect& area) {
  int x = area.x + (area.w - w) / 2;
  int y = area.y + (area.h - h) / 2;
  // A window larger than the area would get a negative offset; it is pinned to the area's left or
  // top edge and spills over right or bottom only.
  return {std::max(x, area.x), std::max(y, area.y), w, h};
}

std::vector<PopupEntry> PopupEntries(const std::vector<MenuItemRecord>& items) {
  std::vector<PopupEntry> out;
  for (const auto& item : items) {
    if ((item.flags & MF_SEPARATOR) != 0) {
      // A leading separator finds no entry and is dropped; a doubled one just sets the same
      // divider again.
      if (!out.empty()) out.back().dividerAfter = true;
      continue;
    }
    out.push_back({item.text, item.commandId, false});
  }
  // A trailing separator would leave a divider under the last entry; it is cleared.
  if (!out.empty()) out.back().dividerAfter = false;
  return out;
}

bool HelpKeyCommand(const std::vector<MenuItemRecord>& items, unsigned& commandId) {
  for (const auto& item : items) {
    if ((item.flags & MF_SEPARATOR) == 0 && !item.text.empty()) {
      commandId = item.commandId;
      return true;
    }
  }
  return false;
}

BoxIcon MessageBoxIcon(unsigned type) {
  // Type bits outside the icon mask are ignored; an unknown icon value shows no icon.
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
      return BoxIcon::kStop;
    case MB_ICONQUESTION:
      return BoxIcon::kQuestion;
    case MB_ICONEXCLAMATION:
      return BoxIcon::kExclamation;
    case MB_ICONASTERISK:
      return BoxIcon::kInformation;
    default:
      return BoxIcon::kNone;
  }
}

std::string MessageBoxButtonLabel(int answer) {
  switch (answer) {
    case IDOK:
      return "OK";
    case IDCANCEL:
      return "Cancel";
    case IDABORT:
      return "&Abort";
    case IDRETRY:
      return "&Retry";
    case IDIGNORE:
      return "&Ignore";
    case IDYES:
      return "&Yes";
    case IDNO:
      return "&No";
    default:
      return "?";
  }
}

int MessageBoxEscapeAnswer(unsigned type) {
  if (MessageBoxHasButton(type, IDCANCEL)) return IDCANCEL;
  int buttons[3];
  // Without Cancel, only a box whose single button is OK answers Escape; any other box returns 0.
  if (MessageBoxButtons(type, buttons) == 1 && buttons[0] == IDOK) return IDOK;
  return 0;
}

}  // namespace zev::desktop
