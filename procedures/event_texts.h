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

// The text of a point without a file ("" for those that name one).
const char* StatusText(Status status);
// The text of any point, its file (and version) in their place.
std::string StatusText(const StatusPoint& point);

// The whole percentage a progress event stands for: done * 100 / total
// rounded down, 100 for an empty total, never above 100.
unsigned ProgressPercent(const FlashEvent& event);
// "Firmware: Programming Flash ... ( 42% )" and the like.
std::string ProgressText(const FlashEvent& event);
// The StatusLine point whose text opens a stretch's progress texts.
Status StretchStatus(Phase stretch);
// Whether `event` is progress a StatusLine shows: that of the operation its
// stretch is named for (a restore's erase, say, shows none).
bool ShowsProgress(const FlashEvent& event);

// What a front end says when the port's device went away, with the device
// and the cause ("The connection to the box was lost: /dev/ttyUSB0: the
// device was removed (read: end of file).").
std::string ConnectionLostText(const std::string& lostText);
// The notice's words, with its detail below them after an empty line.
std::string NoticeText(const Notice& notice);
// A caption of its own ("Error"), or nullptr for the program's title.
const char* NoticeCaption(NoticeKind kind);
// Shown with the exclamation icon.
bool NoticeExclaims(NoticeKind kind);

// The step in words ("programming the logic device"); "" for kNone.
const char* StepName(Step step);
// The step a failure stopped at, in words, with its address or file where
// the step has one ("reading flash at 0x01040000").
std::string FailureStepText(const Failure& failure);
// Where flash first differs from an image, as a failure found it: "first
// difference at 0x01080010: expected 0x5A, found 0xFF".
std::string FirstDifferenceText(const Failure& failure);
// Where a box differs from an image, in words ("the box differs from the
// image: first difference at 0x01040010: expected 0x12, found 0xFF").
std::string DifferenceText(const Failure& failure);

// The texts a StatusLine shows for one box's progress: a firmware percentage
// is shown only when it differs from the last one shown on that box (which
// outlives an update: the session keeps it); each logic row is shown.
// The flash steps of verify, backup and restore show a percentage when it
// differs from the last one of their step, which begins at 0.
class ProgressTexts {
 public:
  explicit ProgressTexts(uint16_t& firmwarePercentShown) : m_firmwareShown(firmwarePercentShown) {}
  // The text to show, or nothing when the line is to stay as it is.
  std::optional<std::string> For(const FlashEvent& event);

 private:
  uint16_t& m_firmwareShown;
  unsigned m_stepShown = 0;
};

}  // namespace zev
