#pragma once
// The seam between the dialog framework and whatever shows the dialogs.
// A backend renders and reports input; it makes no decision of its own:
// which command Enter or the close box means, what the exchange does,
// what is enabled and which caption a message box gets are all decided by
// the framework above it (CDialog, CWinApp). Which backend is installed is
// framework state (framework_state.h).

#include <string>

#include "resources/app_icon.h"
#include "resources/dialog_template.h"

namespace zev {

using WindowId = int;  // 0 is no window
using IconHandle = const res::IconResource*;

struct ClientSize {
  int width;
  int height;
};

// Input from a running dialog, delivered by the backend's modal loop.
class DialogEvents {
 public:
  virtual ~DialogEvents() = default;
  // A push button was pressed (by click, mnemonic or space).
  virtual void OnButtonClicked(int controlId) = 0;
  virtual void OnEnterKey() = 0;
  virtual void OnEscapeKey() = 0;
  // The close box.
  virtual void OnCloseBox() = 0;
  // A system-menu item (or a system key) was chosen.
  virtual void OnSystemCommand(unsigned commandId, long param) = 0;
  // The window needs painting.
  virtual void OnPaintRequest() = 0;
  // The icon to show while the window is dragged minimised.
  virtual IconHandle OnQueryDragIcon() = 0;
};

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;

  // Builds the window and all controls of `tmpl` (texts from the captions,
  // lists empty, everything enabled, nothing focused), not yet shown.
  // Returns 0 when it cannot.
  virtual WindowId CreateDialogWindow(const res::DialogTemplate& tmpl, WindowId owner) = 0;
  virtual void DestroyDialogWindow(WindowId window) = 0;
  // Shows the window and delivers its input to `events` until EndModal is
  // called for it; returns the value handed to EndModal.
  virtual int RunModal(WindowId window, DialogEvents& events) = 0;
  virtual void EndModal(WindowId window, int result) = 0;

  // Control 0 is the window itself (its caption). Texts show at once, also
  // in the middle of a long procedure that does not return to the loop.
  virtual bool HasControl(WindowId window, int controlId) = 0;
  virtual void SetText(WindowId window, int controlId, const std::string& text) = 0;
  // The text shown while the pointer rests on a control; "" for none.
  virtual void SetToolTip(WindowId window, int controlId, const std::string& text) = 0;
  virtual std::string GetText(WindowId window, int controlId) = 0;
  virtual void Enable(WindowId window, int controlId, bool enable) = 0;
  virtual bool IsEnabled(WindowId window, int controlId) = 0;

  // Edits: the number of characters the user may type (0 = no limit);
  // text already there stays whole.
  virtual void SetInputLimit(WindowId window, int controlId, int maxChars) = 0;
  // Selects characters [start, end) of an edit; end -1 means to the end.
  virtual void SelectText(WindowId window, int controlId, int start, int end) = 0;
  virtual void SetFocus(WindowId window, int controlId) = 0;
  virtual int GetFocus(WindowId window) = 0;  // 0 when nothing has it

  // Lists.
  virtual void ClearList(WindowId window, int controlId) = 0;
  virtual void AddListEntry(WindowId window, int controlId, const std::string& text) = 0;
  virtual int ListCount(WindowId window, int controlId) = 0;
  // An index outside the list leaves no entry selected.
  virtual void SetListSelection(WindowId window, int controlId, int index) = 0;
  virtual int GetListSelection(WindowId window, int controlId) = 0;  // -1 for none

  // The system menu, below the window's standard items.
  virtual void AppendSystemMenuItem(WindowId window, unsigned flags, unsigned commandId,
                                    const std::string& text) = 0;

  // Icons and painting of the minimised window.
  virtual void SetWindowIcon(WindowId window, IconHandle icon, bool large) = 0;
  virtual bool IsMinimized(WindowId window) = 0;
  virtual ClientSize GetClientSize(WindowId window) = 0;
  virtual ClientSize SystemIconSize() = 0;
  virtual void EraseIconBackground(WindowId window) = 0;
  virtual void DrawIcon(WindowId window, int x, int y, IconHandle icon) = 0;

  // A modal message box owned by `owner` (0: the application's). The caption
  // and the type are final; returns the answer (IDOK, IDYES ...).
  virtual int MessageBox(WindowId owner, const std::string& text, const std::string& caption,
                         unsigned type) = 0;

  // The counted wait cursor has changed: `depth` requests are open; the
  // wait cursor shows while it is above 0.
  virtual void WaitCursorChanged(int depth) = 0;
};

}  // namespace zev
