#pragma once
// The dialog framework's windows on a Linux desktop, drawn with FLTK.
// Templates become real windows with their controls at the positions the
// dialog units give; input is reported to the framework, which decides what
// it means. Texts and the wait cursor reach the screen at once, also while
// a handler runs without returning to the event loop.

#include <map>
#include <memory>
#include <string>

#include "gui/fltk/desktop_journal_fltk.h"
#include "gui/fltk/desktop_layout_fltk.h"
#include "gui/framework/dialog_backend.h"

namespace zev {

namespace desktop {
struct WindowState;
}

class FltkDialogBackend : public DialogBackend {
 public:
  FltkDialogBackend();
  ~FltkDialogBackend() override;
  FltkDialogBackend(const FltkDialogBackend&) = delete;
  FltkDialogBackend& operator=(const FltkDialogBackend&) = delete;

  // Connects to the X display named by $DISPLAY and takes the desktop's
  // scale from it (desktop_layout_fltk.h says where from). False, with the
  // reason in `why`, when there is none; nothing else may be called then.
  bool OpenDisplay(std::string& why);

  const desktop::DialogUnits& Units() const { return m_units; }

  // DialogBackend
  WindowId CreateDialogWindow(const res::DialogTemplate& tmpl, WindowId owner) override;
  void DestroyDialogWindow(WindowId window) override;
  int RunModal(WindowId window, DialogEvents& events) override;
  void EndModal(WindowId window, int result) override;
  bool HasControl(WindowId window, int controlId) override;
  void SetText(WindowId window, int controlId, const std::string& text) override;
  void SetToolTip(WindowId window, int controlId, const std::string& text) override;
  std::string GetText(WindowId window, int controlId) override;
  void Enable(WindowId window, int controlId, bool enable) override;
  bool IsEnabled(WindowId window, int controlId) override;
  void SetInputLimit(WindowId window, int controlId, int maxChars) override;
  void SelectText(WindowId window, int controlId, int start, int end) override;
  void SetFocus(WindowId window, int controlId) override;
  int GetFocus(WindowId window) override;
  void ClearList(WindowId window, int controlId) override;
  void AddListEntry(WindowId window, int controlId, const std::string& text) override;
  int ListCount(WindowId window, int controlId) override;
  void SetListSelection(WindowId window, int controlId, int index) override;
  int GetListSelection(WindowId window, int controlId) override;
  void AppendSystemMenuItem(WindowId window, unsigned flags, unsigned commandId, const std::string& text) override;
  void SetWindowIcon(WindowId window, IconHandle icon, bool large) override;
  bool IsMinimized(WindowId window) override;
  ClientSize GetClientSize(WindowId window) override;
  ClientSize SystemIconSize() override;
  void EraseIconBackground(WindowId window) override;
  void DrawIcon(WindowId window, int x, int y, IconHandle icon) override;
  int MessageBox(WindowId owner, const std::string& text, const std::string& caption, unsigned type) override;
  void WaitCursorChanged(int depth) override;

  // For the window classes: the events of a key or menu choice.
  void ShowSystemMenu(desktop::WindowState& state, int x, int y);
  void HelpKey(desktop::WindowState& state);
  void ApplyWaitCursor(desktop::WindowState& state);

 private:
  desktop::WindowState* Find(WindowId window);
  void Journal(const std::vector<std::string>& fields) { m_journal.Write(fields); }

  // Sizes at the desktop's scale.
  int FontSize() const;
  int LineWidth() const;

  bool m_open = false;
  desktop::DialogUnits m_units;
  std::map<WindowId, std::unique_ptr<desktop::WindowState>> m_windows;
  WindowId m_nextId = 1;
  int m_waitDepth = 0;
  desktop::Journal m_journal;
};

}  // namespace zev
