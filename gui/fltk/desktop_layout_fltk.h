#pragma once
// The arithmetic of the desktop window, kept apart from the toolkit so that
// it can be checked without a display: the desktop's scale, dialog units to
// pixels, the window icon's pixels, the closed
// height of a drop-down list, the right-click menu built from the system
// menu, and what a message box shows and answers.

#include <string>
#include <vector>

#include "resources/app_icon.h"
#include "resources/dialog_template.h"
#include "text/utf8.h"

namespace zev::desktop {

// How many times larger than on a 96 dpi screen the desktop wants windows
// and their fonts drawn. The sources, strongest first; a source that is
// missing or does not parse gives way to the next.
struct ScaleSources {
  const char* override = nullptr;  // ZEVLINK_SCALE: the factor itself ("1.5")
  const char* xftDpi = nullptr;    // the Xft.dpi resource ("192")
  const char* gdkScale = nullptr;  // GDK_SCALE, a whole number ("2")
  double screenDpi = 0;            // what the X server says; 0 when unknown
};
struct DesktopScale {
  double factor = 1.0;
  const char* source = "default";  // "ZEVLINK_SCALE", "Xft.dpi", "GDK_SCALE", "screen"
};
// Resolutions are taken in quarter steps, so that a screen that measures
// 93.98 dpi is drawn at 1, and never below 1: the 96 dpi layout is the
// smallest that is readable. At most 4.
DesktopScale DesktopScaleFrom(const ScaleSources& sources);

// Dialog units of one font: a horizontal unit is a quarter of the average
// character width, a vertical one an eighth of the character height, both
// measured at 96 dpi and multiplied by the desktop's scale. Fonts grow by
// the same factor, so a layout in dialog units looks the same at any scale.
struct DialogUnits {
  int baseX = 6;        // average character width in pixels at 96 dpi
  int baseY = 13;       // character height in pixels at 96 dpi
  double scale = 1.0;

  int X(int units) const;
  int Y(int units) const;
  // A size in pixels at 96 dpi (a font, an icon, a line) at this scale.
  int Pixels(int at96) const;
};

// The average width is taken over the 52 letters, rounded to the nearest
// pixel, the way dialog managers have always measured it.
DialogUnits DialogUnitsFromFont(int widthOf52Letters, int height);

struct PixelRect {
  int x, y, w, h;
};

// The image of `icon` an icon of `size` pixels square is drawn from: the
// largest one whose size divides it (pixel art stays sharp when every pixel
// is repeated a whole number of times), else the closest. nullptr when
// there is none.
const res::IconImage* IconSourceFor(const res::IconResource* icon, int size);
// `image` as `size` x `size` RGBA pixels, row by row, each pixel repeated
// (or dropped) to fit; transparent pixels are 0 throughout.
std::vector<unsigned char> IconRgba(const res::IconImage& image, int size);
// The sizes of the window icon, the desktop icons and the Windows icon.
inline constexpr int kIconSizes[] = {16, 32, 48, 256};

// Where a control of a template goes in the window's client area. A
// drop-down list's template height includes its opened list; the closed
// control is as high as an edit field.
PixelRect ControlPixels(const DialogUnits& units, const res::ControlTemplate& control);

// A window of w x h centred in `area`, kept inside it when it is larger.
PixelRect CentreIn(int w, int h, const PixelRect& area);

// A system-menu item as the dialog framework appended it.
struct MenuItemRecord {
  unsigned flags;
  unsigned commandId;
  std::string text;
};

// One entry of the right-click menu: a separator becomes a divider under
// the entry before it; leading and doubled separators are dropped.
struct PopupEntry {
  std::string label;
  unsigned commandId;
  bool dividerAfter;
};
std::vector<PopupEntry> PopupEntries(const std::vector<MenuItemRecord>& items);

// The system command F1 chooses: the first item the application added to
// the system menu (there is no help file; the About box is the nearest
// thing). False when there is none.
bool HelpKeyCommand(const std::vector<MenuItemRecord>& items, unsigned& commandId);

// Message boxes.
enum class BoxIcon { kNone, kStop, kQuestion, kExclamation, kInformation };
BoxIcon MessageBoxIcon(unsigned type);
// Caption of a message-box button (with its mnemonic), by answer id.
std::string MessageBoxButtonLabel(int answer);
// What Escape and the close box answer: Cancel where the box has one, OK
// for a box with OK alone, and 0 (the key does nothing) otherwise.
int MessageBoxEscapeAnswer(unsigned type);

// Selections come in characters; the toolkit wants byte offsets.
using zev::ByteOffsetOfCharacter;

}  // namespace zev::desktop
