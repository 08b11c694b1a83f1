#pragma once
// The arithmetic of the desktop window, kept apart from the toolkit so that
// it can be checked without a display: dialog units to pixels, the closed
// height of a drop-down list, the right-click menu built from the system
// menu, and what a message box shows and answers.

#include <string>
#include <vector>

#include "resources/dialog_template.h"
#include "text/utf8.h"

namespace zev::desktop {

// Dialog units of one font: a horizontal unit is a quarter of the average
// character width, a vertical one an eighth of the character height.
struct DialogUnits {
  int baseX = 6;   // average character width in pixels
  int baseY = 13;  // character height in pixels

  int X(int units) const;
  int Y(int units) const;
};

// The average width is taken over the 52 letters, rounded to the nearest
// pixel, the way dialog managers have always measured it.
DialogUnits DialogUnitsFromFont(int widthOf52Letters, int height);

struct PixelRect {
  int x, y, w, h;
};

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
