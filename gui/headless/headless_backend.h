#pragma once
// A dialog backend without a display: every window and control lives in
// memory. Input comes from a script of actions (click, type, choose, keys,
// system commands) that the modal loops consume in order; message boxes
// are answered from a queue or by a policy. Every StatusLine text, message
// box and wait-cursor change is recorded in order and can be observed as it
// happens, which is all a command-line front end needs to print a run.

#include <deque>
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
  enum class Kind { kStatusLine, kMessageBox, kWaitCursor, kDrawIcon, kScriptError };
  explicit HeadlessEvent(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}
  Kind kind;
  std::string text;        // StatusLine text, message text, script error
  std::string caption;     // message box
  unsigned type = 0;       // message box
  int answer = 0;          // message box
  int depth = 0;           // wait cursor
  int x = 0, y = 0;        // icon drawn
};

class HeadlessBackend : public DialogBackend {
 public:
  // What happens when the script runs out while a dialog is still open.
  enum class Finish { kOk, kCancel };

  HeadlessBackend();

  // ---- script: performed in order by whichever modal loop is innermost
  HeadlessBackend& Click(int controlId);
  // Selects all of the edit's text and types `text` over it; typing stops at
  // the input limit and at a line break, as in a one-line edit.
  HeadlessBackend& Type(int controlId, const std::string& text);
  // Types at the end of the edit's text, without replacing it.
  HeadlessBackend& TypeMore(int controlId, const std::string& text);
  HeadlessBackend& Choose(int controlId, int index);
  HeadlessBackend& Focus(int controlId);
  HeadlessBackend& PressEnter();
  HeadlessBackend& PressEscape();
  HeadlessBackend& PressCloseBox();
  HeadlessBackend& SystemCommand(unsigned commandId, long param = 0);
  // Chooses the system-menu item with this text (as shown, with its '&').
  HeadlessBackend& SystemMenu(const std::string& itemText);
  HeadlessBackend& Minimize(bool minimized = true);
  HeadlessBackend& Paint();
  HeadlessBackend& QueryDragIcon();
  // Runs `step` at this point of the script (to look at the state).
  HeadlessBackend& Then(std::function<void(HeadlessBackend&)> step);
  void SetFinish(Finish finish) { m_finish = finish; }
  bool ScriptDone() const { return m_actions.empty(); }

  // ---- message boxes: queued answers first, then the policy, then the
  // box's default button (what Enter would press).
  void Answer(int answer) { m_answers.push_back(answer); }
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
  std::vector<std::string> ScriptErrors() const;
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

 private:
  struct Action {
    enum class Kind {
      kClick, kType, kTypeMore, kChoose, kFocus, kEnter, kEscape, kCloseBox,
      kSysCommand, kSysMenu, kMinimize, kPaint, kDragIcon, kThen
    };
    Kind kind;
    int control = 0;
    std::string text;
    int index = 0;
    long param = 0;
    std::function<void(HeadlessBackend&)> step;
  };

  HeadlessWindow* Find(WindowId window);
  HeadlessControl* FindControl(WindowId window, int controlId);
  void Perform(const Action& a, HeadlessWindow& w, DialogEvents& events);
  void FinishStep(HeadlessWindow& w, DialogEvents& events);
  void TypeInto(HeadlessWindow& w, int controlId, const std::string& text, bool replace);
  void ScriptError(const std::string& what);

  std::map<WindowId, HeadlessWindow> m_windows;
  std::vector<WindowId> m_running;
  WindowId m_nextId = 1;
  std::deque<Action> m_actions;
  std::deque<int> m_answers;
  Finish m_finish = Finish::kCancel;
  int m_statusControl;
  int m_waitDepth = 0;
  std::vector<HeadlessEvent> m_events;
  std::vector<MessageBoxRecord> m_boxes;
};

}  // namespace zev
