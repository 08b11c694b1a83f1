#pragma once
// The headless backend played from a script, for tests. Input (clicks,
// typing, list choices, keys, system commands) is queued up front and given
// one piece each time a modal loop waits, to whichever dialog is innermost
// then; Then runs a step of the test at that point, which may queue more.
// Message boxes take queued answers first, then the backend's policy. When
// the script runs out the backend closes the dialog (SetFinish).

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "gui/framework/framework_state.h"
#include "gui/headless/headless_backend.h"

namespace zev::testing {

class ScriptedBackend : public HeadlessBackend, private HeadlessDriver {
 public:
  ScriptedBackend();
  ScriptedBackend(const ScriptedBackend&) = delete;
  ScriptedBackend& operator=(const ScriptedBackend&) = delete;

  // ---- the script, given in order by whichever modal loop is innermost
  ScriptedBackend& Click(int controlId);
  // Selects all of the edit's text and types `text` over it; typing stops at
  // the input limit and at a line break, as in a one-line edit.
  ScriptedBackend& Type(int controlId, const std::string& text);
  // Types at the end of the edit's text, without replacing it.
  ScriptedBackend& TypeMore(int controlId, const std::string& text);
  ScriptedBackend& Choose(int controlId, int index);
  ScriptedBackend& Focus(int controlId);
  ScriptedBackend& PressEnter();
  ScriptedBackend& PressEscape();
  ScriptedBackend& PressCloseBox();
  ScriptedBackend& SystemCommand(unsigned commandId, long param = 0);
  // Chooses the system-menu item with this text (as shown, with its '&').
  ScriptedBackend& SystemMenu(const std::string& itemText);
  ScriptedBackend& Minimize(bool minimized = true);
  ScriptedBackend& Paint();
  ScriptedBackend& QueryDragIcon();
  // Runs `step` at this point of the script (to look at the state).
  ScriptedBackend& Then(std::function<void(ScriptedBackend&)> step);
  bool ScriptDone() const { return m_actions.empty(); }

  // The answer to the next message box, before the policy is asked.
  void Answer(int answer) { m_answers.push_back(answer); }

  // Script steps that could not be performed, answers that were not a
  // button of their box, a dialog the script left open.
  std::vector<std::string> ScriptErrors() const { return InputErrors(); }

 protected:
  bool AnswerFor(const MessageBoxRecord& box, int& answer) override;

 private:
  using Action = std::function<void(HeadlessInput&)>;

  ScriptedBackend& Queue(Action action);
  bool OnIdle(HeadlessInput& input) override;

  std::deque<Action> m_actions;
  std::deque<int> m_answers;
};

}  // namespace zev::testing
