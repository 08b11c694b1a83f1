#pragma once
// Message boxes: which buttons a box type shows and which one Enter
// presses (the same for every backend), and the application's message box.

#include <string>

#include "gui/framework/framework_defs.h"

namespace zev {
// The buttons a box of `type` shows, in order, and the one Enter presses.
// Unknown button sets are shown as MB_OK.
int MessageBoxButtons(unsigned type, int buttons[3]);
int MessageBoxDefaultAnswer(unsigned type);
bool MessageBoxHasButton(unsigned type, int answer);
}  // namespace zev

// A message box owned by the running dialog, captioned with the application
// title. A box without icon gets the framework's: the question mark for
// Yes/No boxes, the exclamation mark for OK boxes. 0 when no backend is
// installed.
int AfxMessageBox(const std::string& text, unsigned type = MB_OK);
