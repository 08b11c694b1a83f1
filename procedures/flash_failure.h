#pragma once
// The one way a piece of flash work's result becomes a command's failure, for
// the firmware update, verify, backup, restore and the logic steps alike.

#include "loader/box_events.h"

namespace zev {

// Records `result`, which did not pass, as the outcome's failure at `step`:
// its code and cause, the file and what is wrong with it (a file problem
// when the code is kBadImageFile), where it happened (the first difference,
// else the request's address, and the row). The steps whose failure is told
// in words or by the difference alone (kCompare, kImageFile, kBackupWrite)
// carry no code. False when the outcome had failed before: its first
// failure stays.
bool FailFlash(Outcome& outcome, Step step, const FlashResult& result);

}  // namespace zev
