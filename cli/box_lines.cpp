#include "cli/box_lines.h"

#include <algorithm>
#include <climits>

#include "loader/version_codes.h"
#include "resources/dialog_template.h"
#include "resources/resource_ids.h"
#include "text/terminal_text.h"

namespace zev::cli {

std::string WindowLabelOf(int controlId) {
  const res::DialogTemplate* t = res::FindDialogTemplate(res::kMainDialog);
  if (t == nullptr) return {};
  const res::ControlTemplate* value = t->FindControl(controlId);
  if (value == nullptr) return {};
  // The window pairs a value with its caption by place, not by identifier:
  // the nearest label left of it on its row, when that label is a caption
  // and not another value.
  const res::ControlTemplate* best = nullptr;
  int bestGap = INT_MAX;
  for (const res::ControlTemplate& c : t->controls) {
    if (&c == value || c.kind != res::ControlKind::kLabel || c.rect.y != value->rect.y) continue;
    const int gap = value->rect.x - (c.rect.x + c.rect.cx);
    if (gap < 0 || gap >= bestGap) continue;
    best = &c;
    bestGap = gap;
  }
  return best != nullptr && best->id == res::kNoId ? best->caption : std::string();
}

std::vector<std::string> BoxLines(const BoxIdentity& box) {
  const std::pair<std::string, std::string> rows[] = {
      {WindowLabelOf(res::kLoaderLabel), VersionText(box.loader)},
      {WindowLabelOf(res::kCurrentFirmwareLabel), VersionText(box.firmware)},
      {WindowLabelOf(res::kCurrentLogicLabel), VersionText(box.logic)},
      // The box's own texts: a control character in them must not reach a terminal as one.
      {WindowLabelOf(res::kSerialNumberLabel), TerminalSafe(box.serial)},
      {WindowLabelOf(res::kMacLabel), TerminalSafe(box.mac)},
  };
  size_t width = 0;
  for (const auto& [label, text] : rows) width = std::max(width, label.size());
  std::vector<std::string> lines;
  for (const auto& [label, text] : rows) {
    std::string line = label + std::string(width - label.size() + 2, ' ') + text;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace zev::cli
