#pragma once
// The dialog framework's windows as native Windows dialogs. Each template
// becomes an in-memory dialog template for the system's dialog manager, so
// the window has the system's own controls, keyboard navigation, mnemonics,
// DPI scaling and look. Input is reported to the framework, which decides
// what it means; the backend only renders. Texts and the wait cursor reach
// the screen at once, also while a handler runs without returning to the
// message loop.
//
// Nothing of <windows.h> shows here: the window state lives in the source.

#include <map>
#include <memory>
#include <string>

#include "gui/framework/dialog_backend.h"

namespace zev {

namespace win32 {
struct WindowState;
struct IconCache;
}  // namespace win32

class Win32DialogBackend : public DialogBackend {
 public:
  Win32DialogBackend();
  ~Win32DialogBackend() override;
  Win32DialogBackend(const Win32DialogBackend&) = delete;
  Win32DialogBackend& operator=(const Win32DialogBackend&) = delete;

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

  // For the dialog procedure.
  int WaitDepth() const { return m_waitDepth; }
  // The system icon handle for an icon resource at the large or small system size.
  void* IconHandleFor(IconHandle icon, bool large);

 private:
  win32::WindowState* Find(WindowId window);

  std::map<WindowId, std::unique_ptr<win32::WindowState>> m_windows;
  WindowId m_nextId = 1;
  int m_waitDepth = 0;
  std::unique_ptr<win32::IconCache> m_icons;
};

}  // namespace zev
