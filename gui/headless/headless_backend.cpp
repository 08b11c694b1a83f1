/*
 * Keeps every dialog window and its controls as plain records in a map keyed by increasing ids, so
 * tests can run modal dialogs with no display. RunModal loops until the window is ended or
 * destroyed. On each pass it asks the driver for input through a HeadlessInput bound to the window
 * and its event sink. When the driver has nothing more, FinishStep closes the dialog in escalating
 * steps. Refused input is recorded as an input error in the same ordered event list as status-line
 * texts, message boxes, wait-cursor depths and drawn icons, and the const queries read that list
 * and the windows.
 */
#include "gui/headless/headless_backend.h"

#include <algorithm>

#include "gui/framework/message_box.h"
#include "gui/framework/text.h"
#include "resources/resource_ids.h"

namespace zev {

using res::ControlKind;

// Returns a pointer into the window's control map, or nullptr for an id that was never recorded.
const HeadlessControl* HeadlessWindow::Control(int controlId) const {
  auto it = controls.find(controlId);
  return it == controls.end() ? nullptr : &it->second;
}

// The status-line control is res::kStatusLine until SetStatusLineControl picks another.
HeadlessBackend::HeadlessBackend() : m_statusControl(res::kStatusLine) {}

// ---------------------------------------------------------------- input

bool HeadlessInput::Click(int controlId) {
  const HeadlessControl* c = m_window.Control(controlId);
  // A control of button kind that carries the group-box style bit is refused like a disabled
  // button; focus only moves once the click is accepted.
  if (c == nullptr || c->kind != ControlKind::kButton || (c->style & res::kGroupBox) != 0 || !c->enabled) {
    m_backend.NoteInputError("cannot click control " + std::to_string(controlId));
    return false;
  }
  m_window.focus = controlId;
  m_events.OnButtonClicked(controlId);
  return true;
}

bool HeadlessInput::Type(int controlId, const std::string& text) { return TypeInto(controlId, text, true); }

bool HeadlessInput::TypeMore(int controlId, const std::string& text) { return TypeInto(controlId, text, false); }

bool HeadlessInput::TypeInto(int controlId, const std::string& text, bool replace) {
  // Goes through the backend's FindControl because it needs a mutable control; a destroyed window
  // yields nullptr and so an input error.
  HeadlessControl* c = m_backend.FindControl(m_window.id, controlId);
  if (c == nullptr || c->kind != ControlKind::kEdit || !c->enabled) {
    m_backend.NoteInputError("cannot type into control " + std::to_string(controlId));
    return false;
  }
  m_window.focus = controlId;
  // Everything from the first CR or LF on is dropped; text with no line break is kept whole
  // because find_first_of returns npos.
  std::string typed = text.substr(0, text.find_first_of("\r\n"));
  std::string base = replace ? std::string() : c->text;
  if (c->inputLimit > 0) {
    // Room left under the limit, clamped at 0 so a base already at or over the limit admits
    // nothing. Example: limit 5, TypeMore of "de\nfg" onto "abc" keeps "de", room is 2, and the
    // text becomes "abcde".
    int room = std::max(0, c->inputLimit - CharacterCount(base));
    typed = FirstCharacters(typed, room);
  }
  c->text = base + typed;
  // The caret ends after the last character, an empty selection at the text's length.
  c->selStart = c->selEnd = CharacterCount(c->text);
  return true;
}

bool HeadlessInput::Choose(int controlId, int index) {
  HeadlessControl* c = m_backend.FindControl(m_window.id, controlId);
  // The index must name an existing entry, so input can never choose -1 to clear a selection.
  if (c == nullptr || c->kind != ControlKind::kList || !c->enabled || index < 0 ||
      index >= static_cast<int>(c->entries.size())) {
    m_backend.NoteInputError("cannot choose entry " + std::to_string(index) + " of control " +
                             std::to_string(controlId));
    return false;
  }
  m_window.focus = controlId;
  c->selection = index;
  return true;
}

bool HeadlessInput::Focus(int controlId) {
  // Any enabled control may take the focus, whatever its kind.
  const HeadlessControl* c = m_window.Control(controlId);
  if (c == nullptr || !c->enabled) {
    m_backend.NoteInputError("cannot focus control " + std::to_string(controlId));
    return false;
  }
  m_window.focus = controlId;
  return true;
}

void HeadlessInput::PressEnter() { m_events.OnEnterKey(); }

void HeadlessInput::PressEscape() { m_events.OnEscapeKey(); }

void HeadlessInput::PressCloseBox() { m_events.OnCloseBox(); }

void HeadlessInput::SystemCommand(unsigned commandId, long param) { m_events.OnSystemCommand(commandId, param); }

// The first non-separator item whose text matches exactly, '&' and tab included, is chosen, and
// its command is sent with param 0.
bool HeadlessInput::SystemMenu(const std::string& itemText) {
  for (const auto& item : m_window.systemMenu) {
    if ((item.flags & MF_SEPARATOR) == 0 && item.text == itemText) {
      m_events.OnSystemCommand(item.commandId, 0);
      return true;
    }
  }
  m_backend.NoteInputError("no system-menu item \"" + itemText + "\"");
  return false;
}

// Only the flag changes; no event reaches the dialog.
void HeadlessInput::Minimize(bool minimized) { m_window.minimized = minimized; }

void HeadlessInput::Paint() { m_events.OnPaintRequest(); }

IconHandle HeadlessInput::QueryDragIcon() {
  // Kept on the backend so a test can read the answer after the call.
  m_backend.lastDragIcon = m_events.OnQueryDragIcon();
  return m_backend.lastDragIcon;
}

// ---------------------------------------------------------------- closing

void HeadlessBackend::NoteInputError(const std::string& what) {
  HeadlessEvent e{HeadlessEvent::Kind::kInputError, what};
  m_events.push_back(e);
}

// Called on each pass of RunModal in which the driver gives nothing. finishStage counts those
// passes per window: the first tries Ok or Escape as m_finish says, the second the close box, and
// any later one forces the end.
void HeadlessBackend::FinishStep(HeadlessWindow& w, DialogEvents& events) {
  // Try the way a user would end the dialog; if it refuses twice (a failed
  // exchange keeps it open), end it so that no dialog can hang.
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
      NoteInputError("the dialog was still open when its input ran out");
      // RunModal sees the window ended on its next pass and returns IDCANCEL.
      EndModal(w.id, IDCANCEL);
      return;
  }
}

// ---------------------------------------------------------------- windows

HeadlessWindow* HeadlessBackend::Find(WindowId window) {
  auto it = m_windows.find(window);
  // Destroyed windows stay in the map but are hidden here, so every mutating call ignores them.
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
  // Ids start at 1 and only grow, so the map's last entry is always the newest window, which
  // Active() relies on.
  w.id = m_nextId++;
  // Only the template's address is kept, so the template must outlive the window record.
  w.tmpl = &tmpl;
  w.owner = owner;
  w.title = tmpl.caption;
  for (const auto& c : tmpl.controls) {
    // Controls without an id cannot be addressed, so they are not recorded.
    if (c.id == res::kNoId) continue;
    HeadlessControl hc;
    hc.id = c.id;
    hc.kind = c.kind;
    hc.style = c.style;
    hc.text = c.caption;
    w.controls[c.id] = hc;
  }
  // Windows with the system-menu style start with Move and Close items, and SystemMenu matches
  // them by exactly this text.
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
    // The record is flagged, not erased, so Window() and LastOf can still report it after it
    // closed.
    w->destroyed = true;
    w->running = false;
  }
}

// An unknown or destroyed window gives -1 at once. m_running is a stack of running ids, so a
// nested modal dialog sits above its owner and Active() sees the innermost one.
int HeadlessBackend::RunModal(WindowId window, DialogEvents& events) {
  HeadlessWindow* w = Find(window);
  if (w == nullptr) return -1;
  w->running = true;
  m_running.push_back(window);
  while (true) {
    // Looked up again on each pass because the driver's input or a dialog event may end or destroy
    // this window.
    w = Find(window);
    if (w == nullptr || w->ended) break;
    HeadlessInput input(*this, *w, events);
    // Without a driver every pass goes to FinishStep, so an undriven dialog ends after at most
    // three passes.
    if (m_driver == nullptr || !m_driver->OnIdle(input)) FinishStep(*w, events);
  }
  m_running.erase(std::remove(m_running.begin(), m_running.end(), window), m_running.end());
  // A window destroyed while running gives -1 instead of a result.
  if (w == nullptr) return -1;
  w->running = false;
  return w->result;
}

void HeadlessBackend::EndModal(WindowId window, int result) {
  // Only marks the window; RunModal notices on its next pass, so the handler that called this
  // finishes first.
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
  // Id 0 addresses the window itself, meaning its title.
  if (controlId == 0) {
    w->title = text;
    return;
  }
  HeadlessControl* c = FindControl(window, controlId);
  if (c == nullptr) return;
  c->text = text;
  // Setting text puts the selection at the start, unlike TypeInto, which puts the caret at the
  // end.
  c->selStart = c->selEnd = 0;
  // Each text set on the status control is recorded, repeats included, and the observer is told at
  // once.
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
  // Negative limits become 0, which means no limit.
  if (HeadlessControl* c = FindControl(window, controlId)) c->inputLimit = std::max(0, maxChars);
}

void HeadlessBackend::SelectText(WindowId window, int controlId, int start, int end) {
  HeadlessControl* c = FindControl(window, controlId);
  if (c == nullptr) return;
  int length = CharacterCount(c->text);
  c->selStart = std::clamp(start, 0, length);
  // A negative end selects to the end of the text; otherwise end is kept between start and the
  // length. Example: with 5 characters, (7, -1) gives 5..5 and (3, 1) gives 3..3.
  c->selEnd = end < 0 ? length : std::clamp(end, c->selStart, length);
}

void HeadlessBackend::SetFocus(WindowId window, int controlId) {
  HeadlessWindow* w = Find(window);
  // 0 clears the focus; an id that is not one of the window's controls is ignored.
  if (w != nullptr && (controlId == 0 || w->Control(controlId) != nullptr)) w->focus = controlId;
}

int HeadlessBackend::GetFocus(WindowId window) {
  HeadlessWindow* w = Find(window);
  return w ? w->focus : 0;
}

void HeadlessBackend::ClearList(WindowId window, int controlId) {
  if (HeadlessControl* c = FindControl(window, controlId)) {
    c->entries.clear();
    // Clearing the entries also drops the selection, so it never points past the list.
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
  // An out-of-range index, any negative one included, clears the selection to -1 instead of being
  // rejected.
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
  // Only the position is recorded, not the window or the icon.
  HeadlessEvent e{HeadlessEvent::Kind::kDrawIcon, {}};
  e.x = x;
  e.y = y;
  m_events.push_back(e);
}

bool HeadlessBackend::AnswerFor(const MessageBoxRecord& box, int& answer) {
  if (!answerPolicy) return false;
  answer = answerPolicy(box);
  return true;
}

int HeadlessBackend::MessageBox(WindowId owner, const std::string& text, const std::string& caption, unsigned type) {
  // Records the wait-cursor depth in force when the box is shown; the answer is filled in below.
  MessageBoxRecord r{owner, text, caption, type, 0, m_waitDepth};
  int answer = 0;
  bool have = AnswerFor(r, answer);
  // With no policy, or with a policy answer that is not a button of this box type, the default
  // button answers; only the second case is an input error.
  if (!have || !MessageBoxHasButton(type, answer)) {
    if (have) NoteInputError("answer " + std::to_string(answer) + " is not a button of \"" + text + "\"");
    answer = MessageBoxDefaultAnswer(type);
  }
  r.answer = answer;
  HeadlessEvent e{HeadlessEvent::Kind::kMessageBox, text};
  e.caption = caption;
  e.type = type;
  e.answer = answer;
  m_events.push_back(e);
  // The box goes both into the event list and into m_boxes, and the observer sees the final
  // answer.
  m_boxes.push_back(r);
  if (onMessageBox) onMessageBox(r);
  return answer;
}

void HeadlessBackend::WaitCursorChanged(int depth) {
  // Kept so message boxes shown later record the depth of their own time.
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

std::vector<std::string> HeadlessBackend::InputErrors() const {
  std::vector<std::string> out;
  for (const auto& e : m_events) {
    if (e.kind == HeadlessEvent::Kind::kInputError) out.push_back(e.text);
  }
  return out;
}

void HeadlessBackend::ClearRecords() {
  // Only the records go; the windows, the running stack and lastDragIcon stay.
  m_events.clear();
  m_boxes.clear();
}

const HeadlessWindow* HeadlessBackend::Window(WindowId id) const {
  // Unlike Find, this also returns destroyed windows.
  auto it = m_windows.find(id);
  return it == m_windows.end() ? nullptr : &it->second;
}

const HeadlessWindow* HeadlessBackend::Active() const {
  // The innermost running window wins; with none running, it falls back to the highest id, the
  // newest window, even if that window is destroyed.
  if (!m_running.empty()) return Window(m_running.back());
  return m_windows.empty() ? nullptr : &m_windows.rbegin()->second;
}

const HeadlessWindow* HeadlessBackend::LastOf(int templateId) const {
  // Searches from the newest id back, so the latest window built from the template is found first;
  // windows with no template never match.
  for (auto it = m_windows.rbegin(); it != m_windows.rend(); ++it) {
    if (it->second.tmpl != nullptr && it->second.tmpl->id == templateId) return &it->second;
  }
  return nullptr;
}

// Each shortcut reads the Active() window and falls back to the accessors' defaults: empty text,
// false, -1 and 0.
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
