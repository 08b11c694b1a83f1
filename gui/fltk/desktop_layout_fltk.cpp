#include "gui/fltk/desktop_layout_fltk.h"

#include <algorithm>

#include "gui/framework/message_box.h"

namespace zev::desktop {

namespace {
// Rounds a * b / c to the nearest integer, halves away from zero, as the
// dialog managers' own conversion does; negative positions stay symmetric.
int MulDivRound(int a, int b, int c) {
  long long p = static_cast<long long>(a) * b;
  long long q = p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c);
  return static_cast<int>(q);
}

// Closed height of a drop-down list, in dialog units.
constexpr int kClosedListHeight = 12;
}  // namespace

int DialogUnits::X(int units) const { return MulDivRound(units, baseX, 4); }
int DialogUnits::Y(int units) const { return MulDivRound(units, baseY, 8); }

DialogUnits DialogUnitsFromFont(int widthOf52Letters, int height) {
  DialogUnits u;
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
  return {x, y, units.X(r.x + r.cx) - x, units.Y(r.y + cy) - y};
}

PixelRect CentreIn(int w, int h, const PixelRect& area) {
  int x = area.x + (area.w - w) / 2;
  int y = area.y + (area.h - h) / 2;
  return {std::max(x, area.x), std::max(y, area.y), w, h};
}

std::vector<PopupEntry> PopupEntries(const std::vector<MenuItemRecord>& items) {
  std::vector<PopupEntry> out;
  for (const auto& item : items) {
    if ((item.flags & MF_SEPARATOR) != 0) {
      if (!out.empty()) out.back().dividerAfter = true;
      continue;
    }
    out.push_back({item.text, item.commandId, false});
  }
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
  if (MessageBoxButtons(type, buttons) == 1 && buttons[0] == IDOK) return IDOK;
  return 0;
}

}  // namespace zev::desktop
