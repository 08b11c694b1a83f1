#pragma once
// A dialog backend without a display: every window and control lives in
// memory, for tests. Whoever operates the dialogs (a test's script) is a
// HeadlessDriver: each time a modal loop waits for input it is asked for
// some, and gives it through HeadlessInput, at once; when it has no more,
// the dialog is closed as a user would close it, so that no loop can wait
// for ever. Message boxes are answered by a policy, else with the box's
// default button. Every StatusLine text, message box and wait-cursor change
// is recorded in order and can be observed as it happens, so a test can
// check what the window showed, and when.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gui/framework/dialog_backend.h"
#include "gui/framework/framework_defs.h"

namespace zev {

struct SystemMenuItem {
  unsigned flags;
  unsigned commandId;
  std::string text;
};

struct HeadlessControl {
  int id = 0;
  res::ControlKind kind = res::ControlKind::kLabel;
  uint32_t style = 0;
  std::string text;
  std::string toolTip;
  bool enabled = true;
  int inputLimit = 0;  // 0: none
  int selStart = 0, selEnd = 0;
  std::vector<std::string> entries;
  int selection = -1;
};

struct HeadlessWindow {
  WindowId id = 0;
  const res::DialogTemplate* tmpl = nullptr;
  WindowId owner = 0;
  std::string title;
  std::map<int, HeadlessControl> controls;
  int focus = 0;
  bool running = false;
  bool ended = false;
  bool destroyed = false;
  int result = 0;
  int finishStage = 0;
  std::vector<SystemMenuItem> systemMenu;
  IconHandle largeIcon = nullptr;
  IconHandle smallIcon = nullptr;
  bool minimized = false;
  ClientSize client{0, 0};

  const HeadlessControl* Control(int controlId) const;
};

struct MessageBoxRecord {
  WindowId owner;
  std::string text;
  std::string caption;
  unsigned type;
  int answer;
  int waitCursorDepth;  // open wait-cursor requests while it was shown
};

struct HeadlessEvent {
  enum class Kind { kStatusLine, kMessageBox, kWaitCursor, kDrawIcon, kInputError };
  explicit HeadlessEvent(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}
  Kind kind;
  std::string text;        // StatusLine text, message text, input error
  std::string caption;     // message box
  unsigned type = 0;       // message box
  int answer = 0;          // message box
  int depth = 0;           // wait cursor
  int x = 0, y = 0;        // icon drawn
};

class HeadlessBackend;

// The hands of whoever operates the dialog whose modal loop waits for input:
// each call is one piece of input, given at once. Input a user could not
// give (a click on a disabled button, typing into a list, an entry that is
// not there) does nothing, is noted as an input error of the backend, and
// returns false.
class HeadlessInput {
 public:
  bool Click(int controlId);
  // Selects all of the edit's text and types `text` over it; typing stops at
  // the input limit and at a line break, as in a one-line edit.
  bool Type(int controlId, const std::string& text);
  // Types at the end of the edit's text, without replacing it.
  bool TypeMore(int controlId, const std::string& text);
  bool Choose(int controlId, int index);
  bool Focus(int controlId);
  void PressEnter();
  void PressEscape();
  void PressCloseBox();
  void SystemCommand(unsigned commandId, long param = 0);
  // Chooses the system-menu item with this text (as shown, with its '&').
  bool SystemMenu(const std::string& itemText);
  void Minimize(bool minimized = true);
  void Paint();
  // The icon shown while the minimised window is dragged; the backend keeps
  // it as lastDragIcon.
  IconHandle QueryDragIcon();

  // The dialog's window, as it is now.
  const HeadlessWindow& Window() const { return m_window; }

 private:
  friend class HeadlessBackend;
  HeadlessInput(HeadlessBackend& backend, HeadlessWindow& window, DialogEvents& events)
      : m_backend(backend), m_window(window), m_events(events) {}
  bool TypeInto(int controlId, const std::string& text, bool replace);

  HeadlessBackend& m_backend;
  HeadlessWindow& m_window;
  DialogEvents& m_events;
};

// Whoever operates the dialogs of a headless backend.
class HeadlessDriver {
 public:
  virtual ~HeadlessDriver() = default;
  // A modal loop waits for input: give some through `input` and return
  // true, to be asked again once it has been handled; false when there is
  // nothing more to give (the backend then closes the dialog). Each call
  // that returns true must bring the driver nearer to its end.
  virtual bool OnIdle(HeadlessInput& input) = 0;
};

class HeadlessBackend : public DialogBackend {
 public:
  // What closes a dialog that is still open when its driver has nothing
  // more: Ok presses the Ok button (Enter while it is disabled), Cancel
  // presses Escape. A dialog that stays open gets the close box, and then is
  // ended with IDCANCEL as an input error.
  enum class Finish { kOk, kCancel };

  HeadlessBackend();

  // ---- input: asked for each time a modal loop waits; none without a driver.
  void SetDriver(HeadlessDriver* driver) { m_driver = driver; }
  void SetFinish(Finish finish) { m_finish = finish; }

  // ---- message boxes: answered by the policy, else with the box's default
  // button (what Enter would press). An answer that is not a button of the
  // box is an input error and gives the default button too.
  std::function<int(const MessageBoxRecord&)> answerPolicy;

  // ---- observers, called as things happen
  std::function<void(const std::string&)> onStatusLine;
  std::function<void(const MessageBoxRecord&)> onMessageBox;
  std::function<void(int depth)> onWaitCursor;
  // The control whose texts are StatusLine texts.
  void SetStatusLineControl(int controlId) { m_statusControl = controlId; }

  // ---- records and state
  const std::vector<HeadlessEvent>& Events() const { return m_events; }
  std::vector<std::string> StatusTexts() const;
  std::vector<MessageBoxRecord> MessageBoxes() const { return m_boxes; }
  std::vector<std::string> MessageBoxTexts() const;
  // The open wait-cursor requests after each change, in order.
  std::vector<int> WaitCursorDepths() const;
  // Input that could not be given, in order, in words.
  std::vector<std::string> InputErrors() const;
  void ClearRecords();
  IconHandle lastDragIcon = nullptr;

  // The innermost running window, else the newest one; nullptr if none.
  const HeadlessWindow* Active() const;
  // The newest window built from `templateId`, running or not.
  const HeadlessWindow* LastOf(int templateId) const;
  const HeadlessWindow* Window(WindowId id) const;
  // Shortcuts on Active().
  std::string Text(int controlId) const;
  bool Enabled(int controlId) const;
  int Selection(int controlId) const;
  int FocusId() const;

  // ---- DialogBackend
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
  ClientSize SystemIconSize() override { return {32, 32}; }
  void EraseIconBackground(WindowId window) override;
  void DrawIcon(WindowId window, int x, int y, IconHandle icon) override;
  int MessageBox(WindowId owner, const std::string& text, const std::string& caption, unsigned type) override;
  void WaitCursorChanged(int depth) override;

 protected:
  // The answer to the box about to be shown; false when there is none.
  virtual bool AnswerFor(const MessageBoxRecord& box, int& answer);

 private:
  friend class HeadlessInput;

  HeadlessWindow* Find(WindowId window);
  HeadlessControl* FindControl(WindowId window, int controlId);
  void FinishStep(HeadlessWindow& w, DialogEvents& events);
  void NoteInputError(const std::string& what);

  std::map<WindowId, HeadlessWindow> m_windows;
  std::vector<WindowId> m_running;
  WindowId m_nextId = 1;
  HeadlessDriver* m_driver = nullptr;
  Finish m_finish = Finish::kCancel;
  int m_statusControl;
  int m_waitDepth = 0;
  std::vector<HeadlessEvent> m_events;
  std::vector<MessageBoxRecord> m_boxes;
};

}  // namespace zev
