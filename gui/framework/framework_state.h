#pragma once
// What the dialog framework keeps for the whole process: the backend that
// shows its windows, the application object, the dialogs that are running
// and the count of the wait cursor. It is kept here, below every other part
// of the framework, so that those parts share it without including each
// other: dialogs reach the application object only through win_app.h, and
// the application object knows no dialog's inside.

#include "gui/framework/dialog_backend.h"

class CDialog;
class CWinApp;

namespace zev {

// The backend the framework uses in this process; nullptr until a program
// or a test installs one (dialogs then cannot be created).
DialogBackend* CurrentDialogBackend();
void SetDialogBackend(DialogBackend* backend);

// Installs a backend for a scope and puts the previous one back afterwards.
class ScopedDialogBackend {
 public:
  explicit ScopedDialogBackend(DialogBackend& backend) : m_previous(CurrentDialogBackend()) {
    SetDialogBackend(&backend);
  }
  ~ScopedDialogBackend() { SetDialogBackend(m_previous); }
  ScopedDialogBackend(const ScopedDialogBackend&) = delete;
  ScopedDialogBackend& operator=(const ScopedDialogBackend&) = delete;

 private:
  DialogBackend* m_previous;
};

// The application object, or nullptr before it exists. CWinApp registers
// itself on construction and leaves on destruction.
CWinApp* CurrentApplication();
void SetCurrentApplication(CWinApp* app);

// Dialogs between the start and the end of their modal loop, innermost last.
void DialogStarted(CDialog* dialog, WindowId window);
void DialogEnded(CDialog* dialog);
// The innermost running dialog (owner of application message boxes) and its
// window; nullptr and 0 when none runs.
CDialog* ActiveDialog();
WindowId ActiveDialogWindow();

// Depth of the counted wait cursor shared by every dialog.
int WaitCursorDepth();
// Opens (+1) or closes (-1) a wait-cursor request; the backend hears of
// every change.
void ChangeWaitCursor(int delta);

}  // namespace zev
