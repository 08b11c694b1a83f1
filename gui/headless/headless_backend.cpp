#include "gui/headless/headless_backend.h"

#include <algorithm>

#include "gui/framework/message_box.h"
#include "gui/framework/text.h"
#include "resources/resource_ids.h"

namespace zev {

using res::ControlKind;

const HeadlessControl* HeadlessWindow::Control(int controlId) const {
  auto it = controls.find(controlId);
  return it == controls.end() ? nullptr : &it->second;
}

HeadlessBackend::HeadlessBackend() : m_statusControl(res::kStatusLine) {}

// ---------------------------------------------------------------- script

HeadlessBackend& HeadlessBackend::Click(int controlId) {
  m_actions.push_back({Action::Kind::kClick, controlId, {}, 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::Type(int controlId, const std::string& text) {
  m_actions.push_back({Action::Kind::kType, controlId, text, 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::TypeMore(int controlId, const std::string& text) {
  m_actions.push_back({Action::Kind::kTypeMore, controlId, text, 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::Choose(int controlId, int index) {
  m_actions.push_back({Action::Kind::kChoose, controlId, {}, index, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::Focus(int controlId) {
  m_actions.push_back({Action::Kind::kFocus, controlId, {}, 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::PressEnter() {
  m_actions.push_back({Action::Kind::kEnter, 0, {}, 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::PressEscape() {
  m_actions.push_back({Action::Kind::kEscape, 0, {}, 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::PressCloseBox() {
  m_actions.push_back({Action::Kind::kCloseBox, 0, {}, 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::SystemCommand(unsigned commandId, long param) {
  m_actions.push_back({Action::Kind::kSysCommand, static_cast<int>(commandId), {}, 0, param, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::SystemMenu(const std::string& itemText) {
  m_actions.push_back({Action::Kind::kSysMenu, 0, itemText, 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::Minimize(bool minimized) {
  m_actions.push_back({Action::Kind::kMinimize, 0, {}, minimized ? 1 : 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::Paint() {
  m_actions.push_back({Action::Kind::kPaint, 0, {}, 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::QueryDragIcon() {
  m_actions.push_back({Action::Kind::kDragIcon, 0, {}, 0, 0, {}});
  return *this;
}
HeadlessBackend& HeadlessBackend::Then(std::function<void(HeadlessBackend&)> step) {
  m_actions.push_back({Action::Kind::kThen, 0, {}, 0, 0, std::move(step)});
  return *this;
}

void HeadlessBackend::ScriptError(const std::string& what) {
  HeadlessEvent e{HeadlessEvent::Kind::kScriptError, what};
  m_events.push_back(e);
}

void HeadlessBackend::TypeInto(HeadlessWindow& w, int controlId, const std::string& text, bool replace) {
  HeadlessControl* c = FindControl(w.id, controlId);
  if (c == nullptr || c->kind != ControlKind::kEdit || !c->enabled) {
    ScriptError("cannot type into control " + std::to_string(controlId));
    return;
  }
  w.focus = controlId;
  std::string typed = text.substr(0, text.find_first_of("\r\n"));
  std::string base = replace ? std::string() : c->text;
  if (c->inputLimit > 0) {
    int room = std::max(0, c->inputLimit - CharacterCount(base));
    typed = FirstCharacters(typed, room);
  }
  c->text = base + typed;
  c->selStart = c->selEnd = CharacterCount(c->text);
}

void HeadlessBackend::Perform(const Action& a, HeadlessWindow& w, DialogEvents& events) {
  switch (a.kind) {
    case Action::Kind::kClick: {
      const HeadlessControl* c = w.Control(a.control);
      if (c == nullptr || c->kind != ControlKind::kButton || (c->style & res::kGroupBox) != 0 || !c->enabled) {
        ScriptError("cannot click control " + std::to_string(a.control));
        return;
      }
      w.focus = a.control;
      events.OnButtonClicked(a.control);
      return;
    }
    case Action::Kind::kType:
    case Action::Kind::kTypeMore:
      TypeInto(w, a.control, a.text, a.kind == Action::Kind::kType);
      return;
    case Action::Kind::kChoose: {
      HeadlessControl* c = FindControl(w.id, a.control);
      if (c == nullptr || c->kind != ControlKind::kList || !c->enabled || a.index < 0 ||
          a.index >= static_cast<int>(c->entries.size())) {
        ScriptError("cannot choose entry " + std::to_string(a.index) + " of control " + std::to_string(a.control));
        return;
      }
      w.focus = a.control;
      c->selection = a.index;
      return;
    }
    case Action::Kind::kFocus:
      if (w.Control(a.control) == nullptr || !w.Control(a.control)->enabled) {
        ScriptError("cannot focus control " + std::to_string(a.control));
        return;
      }
      w.focus = a.control;
      return;
    case Action::Kind::kEnter:
      events.OnEnterKey();
      return;
    case Action::Kind::kEscape:
      events.OnEscapeKey();
      return;
    case Action::Kind::kCloseBox:
      events.OnCloseBox();
      return;
    case Action::Kind::kSysCommand:
      events.OnSystemCommand(static_cast<unsigned>(a.control), a.param);
      return;
    case Action::Kind::kSysMenu:
      for (const auto& item : w.systemMenu) {
        if ((item.flags & MF_SEPARATOR) == 0 && item.text == a.text) {
          events.OnSystemCommand(item.commandId, 0);
          return;
        }
      }
      ScriptError("no system-menu item \"" + a.text + "\"");
      return;
    case Action::Kind::kMinimize:
      w.minimized = a.index != 0;
      return;
    case Action::Kind::kPaint:
      events.OnPaintRequest();
      return;
    case Action::Kind::kDragIcon:
      lastDragIcon = events.OnQueryDragIcon();
      return;
    case Action::Kind::kThen:
      if (a.step) a.step(*this);
      return;
  }
}

void HeadlessBackend::FinishStep(HeadlessWindow& w, DialogEvents& events) {
  // Try the way a user would end the dialog; if it refuses twice (a failed
  // exchange keeps it open), end it so that no script can hang.
  switch (w.finishStage++) {
    case 0:
      if (m_finish == Finish::kOk) {
        // The Ok button itself: Enter would press whatever button has the focus.
        const HeadlessControl* ok = w.Control(IDOK);
        if (ok != nullptr && ok->enabled) {
          events.OnButtonClicked(IDOK);
        } else {
          events.OnEnterKey();
        }
      } else {
        events.OnEscapeKey();
      }
      return;
    case 1:
      events.OnCloseBox();
      return;
    default:
      ScriptError("the script ended with the dialog still open");
      EndModal(w.id, IDCANCEL);
      return;
  }
}

// ---------------------------------------------------------------- windows

HeadlessWindow* HeadlessBackend::Find(WindowId window) {
  auto it = m_windows.find(window);
  return it == m_windows.end() || it->second.destroyed ? nullptr : &it->second;
}

HeadlessControl* HeadlessBackend::FindControl(WindowId window, int controlId) {
  HeadlessWindow* w = Find(window);
  if (w == nullptr) return nullptr;
  auto it = w->controls.find(controlId);
  return it == w->controls.end() ? nullptr : &it->second;
}

WindowId HeadlessBackend::CreateDialogWindow(const res::DialogTemplate& tmpl, WindowId owner) {
  HeadlessWindow w;
  w.id = m_nextId++;
  w.tmpl = &tmpl;
  w.owner = owner;
  w.title = tmpl.caption;
  for (const auto& c : tmpl.controls) {
    if (c.id == res::kNoId) continue;
    HeadlessControl hc;
    hc.id = c.id;
    hc.kind = c.kind;
    hc.style = c.style;
    hc.text = c.caption;
    w.controls[c.id] = hc;
  }
  if ((tmpl.style & res::kSysMenu) != 0) {
    w.systemMenu.push_back({MF_STRING, SC_MOVE, "&Move"});
    w.systemMenu.push_back({MF_STRING, SC_CLOSE, "&Close\tAlt+F4"});
  }
  // Dialog units of an 8-point sans font: a quarter of 6 and an eighth of 13 pixels.
  w.client = {tmpl.rect.cx * 6 / 4, tmpl.rect.cy * 13 / 8};
  WindowId id = w.id;
  m_windows[id] = std::move(w);
  return id;
}

void HeadlessBackend::DestroyDialogWindow(WindowId window) {
  if (HeadlessWindow* w = Find(window)) {
    w->destroyed = true;
    w->running = false;
  }
}

int HeadlessBackend::RunModal(WindowId window, DialogEvents& events) {
  HeadlessWindow* w = Find(window);
  if (w == nullptr) return -1;
  w->running = true;
  m_running.push_back(window);
  while (true) {
    w = Find(window);
    if (w == nullptr || w->ended) break;
    if (m_actions.empty()) {
      FinishStep(*w, events);
      continue;
    }
    Action a = std::move(m_actions.front());
    m_actions.pop_front();
    Perform(a, *w, events);
  }
  m_running.erase(std::remove(m_running.begin(), m_running.end(), window), m_running.end());
  if (w == nullptr) return -1;
  w->running = false;
  return w->result;
}

void HeadlessBackend::EndModal(WindowId window, int result) {
  if (HeadlessWindow* w = Find(window)) {
    w->ended = true;
    w->result = result;
  }
}

bool HeadlessBackend::HasControl(WindowId window, int controlId) { return FindControl(window, controlId) != nullptr; }

void HeadlessBackend::SetToolTip(WindowId window, int controlId, const std::string& text) {
  if (HeadlessControl* c = FindControl(window, controlId)) c->toolTip = text;
}

void HeadlessBackend::SetText(WindowId window, int controlId, const std::string& text) {
  HeadlessWindow* w = Find(window);
  if (w == nullptr) return;
  if (controlId == 0) {
    w->title = text;
    return;
  }
  HeadlessControl* c = FindControl(window, controlId);
  if (c == nullptr) return;
  c->text = text;
  c->selStart = c->selEnd = 0;
  if (controlId == m_statusControl) {
    m_events.emplace_back(HeadlessEvent::Kind::kStatusLine, text);
    if (onStatusLine) onStatusLine(text);
  }
}

std::string HeadlessBackend::GetText(WindowId window, int controlId) {
  if (controlId == 0) {
    HeadlessWindow* w = Find(window);
    return w ? w->title : std::string();
  }
  HeadlessControl* c = FindControl(window, controlId);
  return c ? c->text : std::string();
}

void HeadlessBackend::Enable(WindowId window, int controlId, bool enable) {
  if (HeadlessControl* c = FindControl(window, controlId)) c->enabled = enable;
}

bool HeadlessBackend::IsEnabled(WindowId window, int controlId) {
  HeadlessControl* c = FindControl(window, controlId);
  return c != nullptr && c->enabled;
}

void HeadlessBackend::SetInputLimit(WindowId window, int controlId, int maxChars) {
  if (HeadlessControl* c = FindControl(window, controlId)) c->inputLimit = std::max(0, maxChars);
}

void HeadlessBackend::SelectText(WindowId window, int controlId, int start, int end) {
  HeadlessControl* c = FindControl(window, controlId);
  if (c == nullptr) return;
  int length = CharacterCount(c->text);
  c->selStart = std::clamp(start, 0, length);
  c->selEnd = end < 0 ? length : std::clamp(end, c->selStart, length);
}

void HeadlessBackend::SetFocus(WindowId window, int controlId) {
  HeadlessWindow* w = Find(window);
  if (w != nullptr && (controlId == 0 || w->Control(controlId) != nullptr)) w->focus = controlId;
}

int HeadlessBackend::GetFocus(WindowId window) {
  HeadlessWindow* w = Find(window);
  return w ? w->focus : 0;
}

void HeadlessBackend::ClearList(WindowId window, int controlId) {
  if (HeadlessControl* c = FindControl(window, controlId)) {
    c->entries.clear();
    c->selection = -1;
  }
}

void HeadlessBackend::AddListEntry(WindowId window, int controlId, const std::string& text) {
  if (HeadlessControl* c = FindControl(window, controlId)) c->entries.push_back(text);
}

int HeadlessBackend::ListCount(WindowId window, int controlId) {
  HeadlessControl* c = FindControl(window, controlId);
  return c ? static_cast<int>(c->entries.size()) : 0;
}

void HeadlessBackend::SetListSelection(WindowId window, int controlId, int index) {
  HeadlessControl* c = FindControl(window, controlId);
  if (c == nullptr) return;
  c->selection = index >= 0 && index < static_cast<int>(c->entries.size()) ? index : -1;
}

int HeadlessBackend::GetListSelection(WindowId window, int controlId) {
  HeadlessControl* c = FindControl(window, controlId);
  return c ? c->selection : -1;
}

void HeadlessBackend::AppendSystemMenuItem(WindowId window, unsigned flags, unsigned commandId,
                                           const std::string& text) {
  if (HeadlessWindow* w = Find(window)) w->systemMenu.push_back({flags, commandId, text});
}

void HeadlessBackend::SetWindowIcon(WindowId window, IconHandle icon, bool large) {
  if (HeadlessWindow* w = Find(window)) (large ? w->largeIcon : w->smallIcon) = icon;
}

bool HeadlessBackend::IsMinimized(WindowId window) {
  HeadlessWindow* w = Find(window);
  return w != nullptr && w->minimized;
}

ClientSize HeadlessBackend::GetClientSize(WindowId window) {
  HeadlessWindow* w = Find(window);
  return w ? w->client : ClientSize{0, 0};
}

void HeadlessBackend::EraseIconBackground(WindowId /*window*/) {}

void HeadlessBackend::DrawIcon(WindowId /*window*/, int x, int y, IconHandle /*icon*/) {
  HeadlessEvent e{HeadlessEvent::Kind::kDrawIcon, {}};
  e.x = x;
  e.y = y;
  m_events.push_back(e);
}

int HeadlessBackend::MessageBox(WindowId owner, const std::string& text, const std::string& caption, unsigned type) {
  MessageBoxRecord r{owner, text, caption, type, 0, m_waitDepth};
  int answer = 0;
  bool have = false;
  if (!m_answers.empty()) {
    answer = m_answers.front();
    m_answers.pop_front();
    have = true;
  } else if (answerPolicy) {
    answer = answerPolicy(r);
    have = true;
  }
  if (!have || !MessageBoxHasButton(type, answer)) {
    if (have) ScriptError("answer " + std::to_string(answer) + " is not a button of \"" + text + "\"");
    answer = MessageBoxDefaultAnswer(type);
  }
  r.answer = answer;
  HeadlessEvent e{HeadlessEvent::Kind::kMessageBox, text};
  e.caption = caption;
  e.type = type;
  e.answer = answer;
  m_events.push_back(e);
  m_boxes.push_back(r);
  if (onMessageBox) onMessageBox(r);
  return answer;
}

void HeadlessBackend::WaitCursorChanged(int depth) {
  m_waitDepth = depth;
  HeadlessEvent e{HeadlessEvent::Kind::kWaitCursor, {}};
  e.depth = depth;
  m_events.push_back(e);
  if (onWaitCursor) onWaitCursor(depth);
}

// ---------------------------------------------------------------- queries

std::vector<std::string> HeadlessBackend::StatusTexts() const {
  std::vector<std::string> out;
  for (const auto& e : m_events) {
    if (e.kind == HeadlessEvent::Kind::kStatusLine) out.push_back(e.text);
  }
  return out;
}

std::vector<std::string> HeadlessBackend::MessageBoxTexts() const {
  std::vector<std::string> out;
  for (const auto& b : m_boxes) out.push_back(b.text);
  return out;
}

std::vector<int> HeadlessBackend::WaitCursorDepths() const {
  std::vector<int> out;
  for (const auto& e : m_events) {
    if (e.kind == HeadlessEvent::Kind::kWaitCursor) out.push_back(e.depth);
  }
  return out;
}

std::vector<std::string> HeadlessBackend::ScriptErrors() const {
  std::vector<std::string> out;
  for (const auto& e : m_events) {
    if (e.kind == HeadlessEvent::Kind::kScriptError) out.push_back(e.text);
  }
  return out;
}

void HeadlessBackend::ClearRecords() {
  m_events.clear();
  m_boxes.clear();
}

const HeadlessWindow* HeadlessBackend::Window(WindowId id) const {
  auto it = m_windows.find(id);
  return it == m_windows.end() ? nullptr : &it->second;
}

const HeadlessWindow* HeadlessBackend::Active() const {
  if (!m_running.empty()) return Window(m_running.back());
  return m_windows.empty() ? nullptr : &m_windows.rbegin()->second;
}

const HeadlessWindow* HeadlessBackend::LastOf(int templateId) const {
  for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
    if (it->second.tmpl != nullptr && it->second.tmpl->id == templateId) return &it->second;
  }
  return nullptr;
}

std::string HeadlessBackend::Text(int controlId) const {
  const HeadlessWindow* w = Active();
  const HeadlessControl* c = w ? w->Control(controlId) : nullptr;
  return c ? c->text : std::string();
}

bool HeadlessBackend::Enabled(int controlId) const {
  const HeadlessWindow* w = Active();
  const HeadlessControl* c = w ? w->Control(controlId) : nullptr;
  return c != nullptr && c->enabled;
}

int HeadlessBackend::Selection(int controlId) const {
  const HeadlessWindow* w = Active();
  const HeadlessControl* c = w ? w->Control(controlId) : nullptr;
  return c ? c->selection : -1;
}

int HeadlessBackend::FocusId() const {
  const HeadlessWindow* w = Active();
  return w ? w->focus : 0;
}

}  // namespace zev
