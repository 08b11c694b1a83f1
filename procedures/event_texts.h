#pragma once
// The one table from what a procedure reports to what a user reads: the
// StatusLine texts, the progress texts and the notices' words, exactly as the
// window has always shown them. The window and zevlink-cli both draw from
// here, so the two cannot drift apart.

#include <cstdint>
#include <optional>
#include <string>

#include "loader/box_events.h"

namespace zev {

const char* StatusText(Status status);

// The whole percentage a progress report stands for: done * 100 / total
// rounded down, 100 for an empty total, never above 100.
unsigned ProgressPercent(const Progress& progress);
// "Firmware: Programming Flash ... ( 42% )" and the like.
std::string ProgressText(const Progress& progress);

// The notice's words, with its detail below them after an empty line.
std::string NoticeText(const Notice& notice);
// A caption of its own ("Error"), or nullptr for the program's title.
const char* NoticeCaption(NoticeKind kind);
// Shown with the exclamation icon.
bool NoticeExclaims(NoticeKind kind);

// The step in words ("programming the logic device"); "" for kNone.
const char* StepName(Step step);

// The texts a StatusLine shows for one box's progress: a firmware percentage
// is shown only when it differs from the last one shown on that box (which
// outlives an update: the session keeps it); each logic row is shown.
class ProgressTexts {
 public:
  explicit ProgressTexts(uint16_t& firmwarePercentShown) : m_firmwareShown(firmwarePercentShown) {}
  // The text to show, or nothing when the line is to stay as it is.
  std::optional<std::string> For(const Progress& progress);

 private:
  uint16_t& m_firmwareShown;
};

}  // namespace zev
