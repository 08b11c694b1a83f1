#pragma once
// Dialog templates as data: what every dialog backend builds its window
// from. Positions and sizes are in dialog units.

#include <cstdint>
#include <string>
#include <vector>

namespace zev::res {

enum class ControlKind { kButton, kLabel, kEdit, kList };

// Style bits. One set for controls and dialogs; a backend looks only at the
// bits that mean something for the kind it renders.
enum Style : uint32_t {
  kVisible = 1u << 0,
  kTabStop = 1u << 1,
  kGroup = 1u << 2,
  // buttons
  kPushButton = 1u << 3,
  kDefPushButton = 1u << 4,
  kGroupBox = 1u << 5,
  // labels
  kAlignLeft = 1u << 6,
  kAlignCenter = 1u << 7,
  kAlignRight = 1u << 8,
  kIconImage = 1u << 9,
  // edits
  kBorder = 1u << 10,
  kAutoHScroll = 1u << 11,
  // lists
  kDropDownList = 1u << 12,
  kVScroll = 1u << 13,
  // dialogs
  kPopup = 1u << 16,
  kCaption = 1u << 17,
  kSysMenu = 1u << 18,
  kModalFrame = 1u << 19,
  kCenterOnScreen = 1u << 20,
};

struct DialogRect {
  int x, y, cx, cy;
};

struct ControlTemplate {
  int id;  // kNoId for labels and group boxes without one
  ControlKind kind;
  std::string caption;
  DialogRect rect;
  uint32_t style;
  // Entries a list is filled with when the dialog initialises, in order.
  std::vector<std::string> listItems;
  // For an icon label: the icon resource it shows.
  int iconId = 0;
};

struct DialogTemplate {
  int id;
  std::string caption;
  std::string fontName;
  int fontPoints;
  DialogRect rect;
  uint32_t style;
  // Template order, which is also the tab order.
  std::vector<ControlTemplate> controls;

  const ControlTemplate* FindControl(int controlId) const;
};

// nullptr when there is no template with that id.
const DialogTemplate* FindDialogTemplate(int id);

}  // namespace zev::res
