/*
 * Turns each scripted call into a closure over HeadlessInput and keeps these closures in a FIFO
 * queue. OnIdle is the driver hook: each call runs one closure, and it returns false once the
 * queue is empty. Message-box answers come from a second queue, and the base class policy is asked
 * only when that queue is empty.
 */
#include "tests/support/scripted_backend.h"

#include <utility>

namespace zev::testing {

// Registering as the driver at construction makes the script live at once. The backend must
// outlive every modal loop that calls back into it.
ScriptedBackend::ScriptedBackend() { SetDriver(this); }

// Every builder returns *this, so a script chains, e.g. s.Type(1, "x").Click(2).PressEnter().
ScriptedBackend& ScriptedBackend::Queue(Action action) {
  m_actions.push_back(std::move(action));
  return *this;
}

ScriptedBackend& ScriptedBackend::Click(int controlId) {
  // Arguments are captured by value because the action runs later, inside whichever modal loop is
  // waiting then.
  return Queue([controlId](HeadlessInput& in) { in.Click(controlId); });
}
ScriptedBackend& ScriptedBackend::Type(int controlId, const std::string& text) {
  return Queue([controlId, text](HeadlessInput& in) { in.Type(controlId, text); });
}
ScriptedBackend& ScriptedBackend::TypeMore(int controlId, const std::string& text) {
  return Queue([controlId, text](HeadlessInput& in) { in.TypeMore(controlId, text); });
}
ScriptedBackend& ScriptedBackend::Choose(int controlId, int index) {
  return Queue([controlId, index](HeadlessInput& in) { in.Choose(controlId, index); });
}
ScriptedBackend& ScriptedBackend::Focus(int controlId) {
  return Queue([controlId](HeadlessInput& in) { in.Focus(controlId); });
}
ScriptedBackend& ScriptedBackend::PressEnter() {
  return Queue([](HeadlessInput& in) { in.PressEnter(); });
}
ScriptedBackend& ScriptedBackend::PressEscape() {
  return Queue([](HeadlessInput& in) { in.PressEscape(); });
}
ScriptedBackend& ScriptedBackend::PressCloseBox() {
  return Queue([](HeadlessInput& in) { in.PressCloseBox(); });
}
ScriptedBackend& ScriptedBackend::SystemCommand(unsigned commandId, long param) {
  return Queue([commandId, param](HeadlessInput& in) { in.SystemCommand(commandId, param); });
}
ScriptedBackend& ScriptedBackend::SystemMenu(const std::string& itemText) {
  return Queue([itemText](HeadlessInput& in) { in.SystemMenu(itemText); });
}
ScriptedBackend& ScriptedBackend::Minimize(bool minimized) {
  return Queue([minimized](HeadlessInput& in) { in.Minimize(minimized); });
}
ScriptedBackend& ScriptedBackend::Paint() {
  return Queue([](HeadlessInput& in) { in.Paint(); });
}
ScriptedBackend& ScriptedBackend::QueryDragIcon() {
  return Queue([](HeadlessInput& in) { in.QueryDragIcon(); });
}
ScriptedBackend& ScriptedBackend::Then(std::function<void(ScriptedBackend&)> step) {
  // The step gets the backend itself, so it can look at state or queue further actions. An empty
  // std::function is skipped rather than called.
  return Queue([this, step = std::move(step)](HeadlessInput&) {
    if (step) step(*this);
  });
}

// Returning false tells the driver the script has nothing more to give.
bool ScriptedBackend::OnIdle(HeadlessInput& input) {
  if (m_actions.empty()) return false;
  // Taken off the queue first: a step may queue more behind it.
  Action next = std::move(m_actions.front());
  m_actions.pop_front();
  next(input);
  return true;
}

// Queued answers are used one per box in FIFO order, whatever the box shows. Only when none are
// left does the inherited policy decide.
bool ScriptedBackend::AnswerFor(const MessageBoxRecord& box, int& answer) {
  if (m_answers.empty()) return HeadlessBackend::AnswerFor(box, answer);
  answer = m_answers.front();
  m_answers.pop_front();
  return true;
}

}  // namespace zev::testing
