#include "gui/framework/framework_state.h"

#include <algorithm>
#include <vector>

namespace zev {

namespace {

struct RunningDialog {
  CDialog* dialog;
  WindowId window;
};

DialogBackend* g_backend = nullptr;
CWinApp* g_app = nullptr;
std::vector<RunningDialog> g_running;  // innermost last
int g_waitCursorDepth = 0;

}  // namespace

DialogBackend* CurrentDialogBackend() { return g_backend; }
void SetDialogBackend(DialogBackend* backend) { g_backend = backend; }

CWinApp* CurrentApplication() { return g_app; }
void SetCurrentApplication(CWinApp* app) { g_app = app; }

void DialogStarted(CDialog* dialog, WindowId window) { g_running.push_back({dialog, window}); }

void DialogEnded(CDialog* dialog) {
  g_running.erase(std::remove_if(g_running.begin(), g_running.end(),
                                 [dialog](const RunningDialog& r) { return r.dialog == dialog; }),
                  g_running.end());
}

CDialog* ActiveDialog() { return g_running.empty() ? nullptr : g_running.back().dialog; }
WindowId ActiveDialogWindow() { return g_running.empty() ? 0 : g_running.back().window; }

int WaitCursorDepth() { return g_waitCursorDepth; }

void ChangeWaitCursor(int delta) {
  // An end without a begin is a slip in the caller; the count must not go
  // negative, or the next begin would not show the cursor.
  int depth = g_waitCursorDepth + delta;
  if (depth < 0) return;
  g_waitCursorDepth = depth;
  if (g_backend != nullptr) g_backend->WaitCursorChanged(depth);
}

}  // namespace zev
