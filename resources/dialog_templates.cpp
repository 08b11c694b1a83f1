/*
 * Defines the program's two dialog templates, the main window and the About box, as data built
 * once and looked up by resource id. Each template is a function-local static, so its first lookup
 * runs the builders, including the list fillers that read the port and speed tables and the
 * version text, and later lookups return the same object. FindDialogTemplate picks the template;
 * FindControl then finds a control in it by id.
 */
#include "resources/dialog_template.h"

#include "link/line_speeds.h"
#include "link/port_names.h"
#include "resources/product_version.h"
#include "resources/resource_ids.h"

namespace zev::res {

namespace {

// Shorthand style sets for repeated control kinds; the group-box set is paired with
// ControlKind::kButton in the tables below.
constexpr uint32_t kPush = kVisible | kPushButton | kTabStop;
constexpr uint32_t kBox = kVisible | kGroupBox;
constexpr uint32_t kLeft = kVisible | kAlignLeft;
constexpr uint32_t kCentre = kVisible | kAlignCenter;
constexpr uint32_t kRight = kVisible | kAlignRight;
constexpr uint32_t kEditField = kVisible | kBorder | kAutoHScroll | kTabStop;
constexpr uint32_t kDropList = kVisible | kDropDownList | kVScroll | kTabStop;

// One entry per listed port from ComName(1) upward, so list position 0 holds port 1 and position
// n-1 holds port n.
std::vector<std::string> PortEntries() {
  std::vector<std::string> entries;
  for (int n = 1; n <= kListedComPorts; ++n) entries.push_back(ComName(n));
  return entries;
}

// Decimal text of each line speed in kLineSpeeds order, so a list position is also an index into
// kLineSpeeds.
std::vector<std::string> SpeedEntries() {
  std::vector<std::string> entries;
  for (uint32_t speed : kLineSpeeds) entries.push_back(std::to_string(speed));
  return entries;
}

// Controls appear in tab order, which is vector order rather than screen position: the MAC, port,
// speed and Erase controls sit last even though they are drawn inside the upper boxes. Only Ok
// carries kDefPushButton.
const DialogTemplate& MainDialog() {
  static const DialogTemplate t{
      kMainDialog,
      "ZEV5 Update/Setup",
      "MS Sans Serif",
      8,
      {30, 35, 219, 301},
      kVisible | kPopup | kCaption | kSysMenu | kModalFrame | kCenterOnScreen,
      {
          {kNoId, ControlKind::kButton, "Connect ZEV5 Loader", {5, 5, 205, 75}, kBox, {}},
          {kNoId, ControlKind::kButton, "Channel", {10, 15, 110, 60}, kBox | kGroup, {}},
          {kNoId, ControlKind::kLabel, "SN:", {135, 20, 13, 8}, kRight, {}},
          {kSerialNumberLabel, ControlKind::kLabel, "unknown", {150, 20, 55, 8}, kCentre, {}},
          {kConnectButton, ControlKind::kButton, "&Connect", {155, 60, 50, 14}, kPush, {}},
          {kNoId, ControlKind::kButton, "ZEV5 Firmware / Logic", {5, 85, 205, 60}, kBox, {}},
          {kNoId, ControlKind::kLabel, "Current", {65, 95, 35, 8}, kCentre, {}},
          {kNoId, ControlKind::kLabel, "Newest", {110, 95, 35, 8}, kCentre, {}},
          {kNoId, ControlKind::kLabel, "Loader", {10, 110, 45, 8}, kLeft, {}},
          {kLoaderLabel, ControlKind::kLabel, "unknown", {65, 110, 35, 8}, kCentre, {}},
          {kNoId, ControlKind::kLabel, "Firmware", {10, 120, 45, 8}, kLeft, {}},
          {kCurrentFirmwareLabel, ControlKind::kLabel, "unknown", {65, 120, 35, 8}, kCentre, {}},
          {kNewestFirmwareLabel, ControlKind::kLabel, "unknown", {110, 120, 35, 8}, kCentre, {}},
          {kCurrentButton, ControlKind::kButton, "Current", {155, 94, 50, 14}, kPush, {}},
          {kNoId, ControlKind::kLabel, "Logic", {10, 130, 45, 8}, kLeft, {}},
          {kCurrentLogicLabel, ControlKind::kLabel, "unknown", {65, 130, 35, 8}, kCentre, {}},
          {kNewestLogicLabel, ControlKind::kLabel, "unknown", {110, 130, 35, 8}, kCentre, {}},
          {kUpdateButton, ControlKind::kButton, "Update", {155, 126, 50, 14}, kPush, {}},
          {kNoId, ControlKind::kButton, "Configuration", {5, 150, 205, 130}, kBox, {}},
          {kNoId, ControlKind::kLabel, "ZEV IP Address", {10, 167, 90, 10}, kLeft, {}},
          {kIpAddressEdit, ControlKind::kEdit, "", {115, 165, 90, 13}, kEditField, {}},
          {kNoId, ControlKind::kLabel, "Subnet Mask", {10, 182, 90, 10}, kLeft, {}},
          {kSubnetMaskEdit, ControlKind::kEdit, "", {115, 180, 90, 13}, kEditField, {}},
          {kNoId, ControlKind::kLabel, "Default Gateway", {10, 197, 90, 10}, kLeft, {}},
          {kGatewayEdit, ControlKind::kEdit, "", {115, 195, 90, 13}, kEditField, {}},
          {kNoId, ControlKind::kLabel, "Config - Host IP Address", {10, 212, 90, 10}, kLeft, {}},
          {kHostIpEdit, ControlKind::kEdit, "", {115, 210, 90, 13}, kEditField, {}},
          {kNoId, ControlKind::kLabel, "Configuration file ", {10, 230, 65, 10}, kLeft, {}},
          {kConfigFileEdit, ControlKind::kEdit, "", {10, 240, 195, 13}, kEditField, {}},
          {kTransmitButton, ControlKind::kButton, "&Transmit", {135, 260, 70, 14}, kPush, {}},
          {kIdOk, ControlKind::kButton, "Ok", {70, 260, 50, 14}, kVisible | kDefPushButton | kTabStop, {}},
          {kIdCancel, ControlKind::kButton, "Cancel", {10, 260, 50, 14}, kPush, {}},
          {kStatusLine, ControlKind::kLabel, "Loading firmware, please wait", {5, 285, 205, 8}, kCentre, {}},
          {kNoId, ControlKind::kLabel, "MAC:", {130, 35, 18, 8}, kRight, {}},
          {kMacLabel, ControlKind::kLabel, "unknown", {150, 35, 55, 8}, kCentre, {}},
          {kPortList, ControlKind::kList, "", {60, 30, 50, 49}, kDropList, PortEntries()},
          {kNoId, ControlKind::kLabel, "Port", {20, 32, 30, 8}, kLeft, {}},
          {kSpeedList, ControlKind::kList, "", {60, 50, 50, 63}, kDropList, SpeedEntries()},
          {kNoId, ControlKind::kLabel, "Speed", {20, 52, 30, 8}, kLeft, {}},
          {kEraseButton, ControlKind::kButton, "Erase", {155, 110, 50, 14}, kPush, {}},
      }};
  return t;
}

// Unlike the main dialog, its style omits kVisible and kCenterOnScreen. The icon label names
// kAppIcon, the one id FindIcon answers, and the version label is concatenated once, when the
// static is built.
const DialogTemplate& AboutBox() {
  static const DialogTemplate t{
      kAboutBox,
      "About zevlink Setup",
      "MS Sans Serif",
      8,
      {30, 35, 221, 48},
      kPopup | kCaption | kSysMenu | kModalFrame,
      {
          {kNoId, ControlKind::kLabel, "", {10, 10, 20, 20}, kVisible | kIconImage, {}, kAppIcon},
          {kNoId, ControlKind::kLabel, std::string("ZEV5 Setup Version ") + ProductVersion(), {40, 10, 165, 8}, kCentre, {}},
          {kNoId, ControlKind::kLabel, "Copyright (C) Quorvex", {40, 35, 165, 8}, kCentre, {}},
          {kVariantLabel, ControlKind::kLabel, "???", {40, 21, 165, 8}, kCentre, {}},
      }};
  return t;
}

}  // namespace

// kNoId is refused first because many labels and boxes share it; otherwise a search for it would
// return the first unnamed control. For a repeated id the first in template order wins.
const ControlTemplate* DialogTemplate::FindControl(int controlId) const {
  if (controlId == kNoId) return nullptr;
  for (const auto& c : controls) {
    if (c.id == controlId) return &c;
  }
  return nullptr;
}

// Returns nullptr for any id but kMainDialog and kAboutBox; the pointers point at statics and stay
// valid for the program's run.
const DialogTemplate* FindDialogTemplate(int id) {
  switch (id) {
    case kMainDialog:
      return &MainDialog();
    case kAboutBox:
      return &AboutBox();
    default:
      return nullptr;
  }
}

}  // namespace zev::res
