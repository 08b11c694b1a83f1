/*
 * Runs template-based dialogs modally and ties controls and exchange code to them. DoModal looks
 * up the template and the installed backend, creates the window, lets OnInitDialog fill it, and
 * then hands the backend itself as the DialogEvents sink for RunModal. The backend's input arrives
 * in the private overrides, which try the class's message table first and then fall back to the
 * framework defaults. CWnd and CMenu forward to the backend only while their dialog is running.
 * CDataExchange records the control exchanged last so that a failed validation can put the focus
 * back on it.
 */
#include "gui/framework/dialog.h"

#include "gui/framework/framework_state.h"
#include "gui/framework/message_box.h"
#include "gui/framework/text.h"
#include "gui/framework/win_app.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"

using zev::res::ControlKind;
using zev::res::ControlTemplate;

// ---------------------------------------------------------------- CWnd

bool CWnd::IsAttached() const { return m_dialog != nullptr && m_dialog->IsRunning(); }

// Without a running dialog this does nothing, so a control may be used before DDX_Control attaches
// it or after its dialog closes.
void CWnd::SetWindowText(const std::string& text) {
  if (IsAttached()) m_dialog->m_backend->SetText(m_dialog->m_window, m_controlId, text);
}

void CWnd::SetToolTipText(const std::string& text) {
  if (IsAttached()) m_dialog->m_backend->SetToolTip(m_dialog->m_window, m_controlId, text);
}

std::string CWnd::GetWindowText() const {
  return IsAttached() ? m_dialog->m_backend->GetText(m_dialog->m_window, m_controlId) : std::string();
}

// The enabled state is read before it is changed, so the return reports the old state. An
// unattached control reports false, as if it had been enabled.
bool CWnd::EnableWindow(bool enable) {
  if (!IsAttached()) return false;
  bool wasDisabled = !m_dialog->m_backend->IsEnabled(m_dialog->m_window, m_controlId);
  m_dialog->m_backend->Enable(m_dialog->m_window, m_controlId, enable);
  return wasDisabled;
}

bool CWnd::IsWindowEnabled() const {
  return IsAttached() && m_dialog->m_backend->IsEnabled(m_dialog->m_window, m_controlId);
}

void CWnd::SetFocus() {
  if (IsAttached()) m_dialog->m_backend->SetFocus(m_dialog->m_window, m_controlId);
}

// ---------------------------------------------------------------- CMenu

bool CMenu::AppendMenu(unsigned flags, unsigned commandId, const char* text) {
  // The menu is linked to its dialog from construction, but items are only appended while the
  // window exists.
  if (m_dialog == nullptr || !m_dialog->IsRunning()) return false;
  m_dialog->m_backend->AppendSystemMenuItem(m_dialog->m_window, flags, commandId, text ? text : "");
  return true;
}

// ---------------------------------------------------------------- MessageTable

const MessageTable::Entry* MessageTable::Find(MessageKind kind, int controlId) const {
  // The first entry in table order wins. The control id is compared only for button clicks, so a
  // second SysCommand, Paint or QueryDragIcon entry is never reached.
  for (const auto& e : m_entries) {
    if (e.kind == kind && (kind != MessageKind::kButtonClicked || e.controlId == controlId)) return &e;
  }
  return nullptr;
}

// ---------------------------------------------------------------- CDialog

CDialog::CDialog(int templateId, CDialog* parent) : m_templateId(templateId), m_parent(parent) {
  m_systemMenu.m_dialog = this;
}

CDialog::~CDialog() {
  // A dialog is only destroyed after DoModal has returned, but leave no
  // control pointing at freed memory if that is ever not so.
  for (CWnd* w : m_attached) w->m_dialog = nullptr;
}

int CDialog::DoModal() {
  // A dialog that is already running cannot be run a second time.
  if (m_window != 0) return -1;
  m_template = zev::res::FindDialogTemplate(m_templateId);
  m_backend = zev::CurrentDialogBackend();
  if (m_template == nullptr || m_backend == nullptr) return -1;
  // A running parent owns the new window; otherwise the window of whatever dialog is active
  // becomes the owner, and that may be 0.
  zev::WindowId owner = 0;
  if (m_parent != nullptr && m_parent->IsRunning()) {
    owner = m_parent->m_window;
  } else {
    owner = zev::ActiveDialogWindow();
  }
  m_window = m_backend->CreateDialogWindow(*m_template, owner);
  if (m_window == 0) return -1;
  zev::DialogStarted(this, m_window);
  // These are reset before OnInitDialog because OnInitDialog may call EndDialog itself.
  m_ended = false;
  m_result = 0;

  if (OnInitDialog()) FocusFirstTabStop();
  // When OnInitDialog has already ended the dialog, the modal loop is skipped and the stored
  // result is returned, so the window never shows.
  int result = m_ended ? m_result : m_backend->RunModal(m_window, *this);

  // Attached controls are detached after the window is gone, which turns them into no-ops, and the
  // list is cleared so a later DoModal starts empty.
  zev::DialogEnded(this);
  m_backend->DestroyDialogWindow(m_window);
  m_window = 0;
  for (CWnd* w : m_attached) w->m_dialog = nullptr;
  m_attached.clear();
  return result;
}

void CDialog::EndDialog(int result) {
  // Only the first EndDialog counts. A later call cannot replace the result.
  if (m_window == 0 || m_ended) return;
  m_ended = true;
  m_result = result;
  m_backend->EndModal(m_window, result);
}

bool CDialog::UpdateData(bool saveAndValidate) {
  if (m_window == 0) return false;
  // The exchange state lives only for this call, so a failure does not carry over into the next
  // UpdateData.
  CDataExchange dx(this, saveAndValidate);
  DoDataExchange(&dx);
  return !dx.Failed();
}

int CDialog::MessageBox(const std::string& text, const char* caption, unsigned type) {
  // A dialog that is not running still gets a box from the installed backend, with owner 0 meaning
  // the application's.
  zev::DialogBackend* backend = m_window != 0 ? m_backend : zev::CurrentDialogBackend();
  if (backend == nullptr) return 0;
  return backend->MessageBox(m_window, text, caption ? std::string(caption) : zev::ApplicationTitle(), type);
}

// These are counted requests, so every Begin needs a matching End.
void CDialog::BeginWaitCursor() { zev::ChangeWaitCursor(+1); }
void CDialog::EndWaitCursor() { zev::ChangeWaitCursor(-1); }

void CDialog::SetWindowText(const std::string& text) {
  // Control 0 is the window itself, so this sets the caption.
  if (m_window != 0) m_backend->SetText(m_window, 0, text);
}

std::string CDialog::GetWindowText() const { return m_window != 0 ? m_backend->GetText(m_window, 0) : std::string(); }

CMenu* CDialog::GetSystemMenu(bool /*revert*/) {
  // The revert flag is ignored. A template without the system menu style yields nullptr.
  if (m_window == 0 || (m_template->style & zev::res::kSysMenu) == 0) return nullptr;
  return &m_systemMenu;
}

HICON CDialog::SetIcon(HICON icon, bool bigIcon) {
  // The handle is stored even while not running, but it only reaches the backend when a window
  // exists.
  HICON& slot = bigIcon ? m_bigIcon : m_smallIcon;
  HICON previous = slot;
  slot = icon;
  if (m_window != 0) m_backend->SetWindowIcon(m_window, icon, bigIcon);
  return previous;
}

bool CDialog::IsIconic() const { return m_window != 0 && m_backend->IsMinimized(m_window); }

void CDialog::GetClientRect(int& width, int& height) const {
  zev::ClientSize size{0, 0};
  // A dialog that is not running reports 0 by 0.
  if (m_window != 0) size = m_backend->GetClientSize(m_window);
  width = size.width;
  height = size.height;
}

void CDialog::EraseIconBackground() {
  if (m_window != 0) m_backend->EraseIconBackground(m_window);
}

void CDialog::DrawIcon(int x, int y, HICON icon) {
  if (m_window != 0) m_backend->DrawIcon(m_window, x, y, icon);
}

int CDialog::GetSystemMetricsIconWidth() {
  zev::DialogBackend* b = zev::CurrentDialogBackend();
  // Without a backend, 32 is assumed for both sides.
  return b ? b->SystemIconSize().width : 32;
}

int CDialog::GetSystemMetricsIconHeight() {
  zev::DialogBackend* b = zev::CurrentDialogBackend();
  return b ? b->SystemIconSize().height : 32;
}

void CDialog::DoDataExchange(CDataExchange* /*pDX*/) {}

bool CDialog::OnInitDialog() {
  // Lists are filled before UpdateData(false), so a DDX_CBIndex selection has entries to select.
  // Controls without an id cannot be addressed and are skipped.
  for (const ControlTemplate& c : m_template->controls) {
    if (c.kind != ControlKind::kList || c.id == zev::res::kNoId) continue;
    m_backend->ClearList(m_window, c.id);
    for (const std::string& entry : c.listItems) m_backend->AddListEntry(m_window, c.id, entry);
  }
  UpdateData(false);
  return true;
}

void CDialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnSysCommand(unsigned commandId, long /*param*/) {
  // Move, size, minimise and the rest are the window system's business;
  // only Close means something to the dialog.
  if ((commandId & 0xFFF0) == SC_CLOSE) OnCloseBox();
}

void CDialog::OnButtonClicked(int controlId) {
  if (m_window == 0) return;
  // A disabled button cannot be pressed, whatever the backend reports.
  if (m_backend->HasControl(m_window, controlId) && !m_backend->IsEnabled(m_window, controlId)) return;
  RouteCommand(controlId);
}

void CDialog::RouteCommand(int controlId) {
  // A table entry replaces the default completely, IDOK's validation included.
  if (const MessageTable* table = GetMessageTable()) {
    if (const auto* e = table->Find(MessageKind::kButtonClicked, controlId)) {
      e->onSimple(*this);
      return;
    }
  }
  if (controlId == IDOK) {
    OnOK();
  } else if (controlId == IDCANCEL) {
    OnCancel();
  } else if (CWinApp* app = AfxGetApp()) {
    // Any other id goes to the application object, when there is one.
    app->OnAppCommand(controlId);
  }
}

void CDialog::OnEnterKey() {
  if (m_window == 0) return;
  // The focused push button wins. If the focus is on an edit, GetFocus yields its id and
  // FocusedPushButton returns 0, so the default push button, or IDOK, is pressed.
  int id = FocusedPushButton();
  if (id == 0) id = DefaultButtonId();
  OnButtonClicked(id);
}

void CDialog::OnEscapeKey() { OnButtonClicked(IDCANCEL); }

void CDialog::OnCloseBox() { OnButtonClicked(IDCANCEL); }

void CDialog::OnSystemCommand(unsigned commandId, long param) {
  if (const MessageTable* table = GetMessageTable()) {
    // With a SysCommand entry, Close ends the dialog only if that handler calls OnSysCommand.
    if (const auto* e = table->Find(MessageKind::kSysCommand)) {
      e->onSysCommand(*this, commandId, param);
      return;
    }
  }
  OnSysCommand(commandId, param);
}

void CDialog::OnPaintRequest() {
  if (const MessageTable* table = GetMessageTable()) {
    // Painting has no default; without an entry nothing is drawn here.
    if (const auto* e = table->Find(MessageKind::kPaint)) e->onSimple(*this);
  }
}

HICON CDialog::OnQueryDragIcon() {
  if (const MessageTable* table = GetMessageTable()) {
    if (const auto* e = table->Find(MessageKind::kQueryDragIcon)) return e->onQueryDragIcon(*this);
  }
  return nullptr;
}

void CDialog::FocusFirstTabStop() {
  for (const ControlTemplate& c : m_template->controls) {
    // The first control in template order wins if it has an id and is a tab stop, visible and
    // enabled. An edit also gets its whole text selected.
    if (c.id == zev::res::kNoId || (c.style & zev::res::kTabStop) == 0 || (c.style & zev::res::kVisible) == 0) continue;
    if (!m_backend->IsEnabled(m_window, c.id)) continue;
    m_backend->SetFocus(m_window, c.id);
    if (c.kind == ControlKind::kEdit) m_backend->SelectText(m_window, c.id, 0, -1);
    return;
  }
}

int CDialog::FocusedPushButton() const {
  int focus = m_backend->GetFocus(m_window);
  // A focus of 0, or an id missing from the template, gives nullptr and so no button.
  const ControlTemplate* c = m_template->FindControl(focus);
  if (c != nullptr && c->kind == ControlKind::kButton &&
      (c->style & (zev::res::kPushButton | zev::res::kDefPushButton)) != 0) {
    return focus;
  }
  return 0;
}

int CDialog::DefaultButtonId() const {
  for (const ControlTemplate& c : m_template->controls) {
    // The first default push button in template order wins; IDOK is used when there is none.
    if (c.kind == ControlKind::kButton && (c.style & zev::res::kDefPushButton) != 0) return c.id;
  }
  return IDOK;
}

// ---------------------------------------------------------------- data exchange

void CDataExchange::PrepareCtrl(int controlId) {
  m_idLastControl = controlId;
  m_bEditLastControl = false;
}

void CDataExchange::PrepareEditCtrl(int controlId) {
  m_idLastControl = controlId;
  m_bEditLastControl = true;
}

void CDataExchange::Fail() {
  // Only the first failure moves the focus. Without a running window or a prepared control, only
  // the flag is set.
  if (m_failed) return;
  m_failed = true;
  CDialog* d = m_pDlgWnd;
  if (!d->IsRunning() || m_idLastControl == 0) return;
  d->Backend()->SetFocus(d->WindowHandle(), m_idLastControl);
  if (m_bEditLastControl) d->Backend()->SelectText(d->WindowHandle(), m_idLastControl, 0, -1);
}

namespace {

bool IsEdit(CDialog* d, int controlId) {
  const ControlTemplate* c = d->Template()->FindControl(controlId);
  return c != nullptr && c->kind == ControlKind::kEdit;
}

}  // namespace

void DDX_Control(CDataExchange* pDX, int controlId, CWnd& control) {
  if (pDX->Failed()) return;
  CDialog* d = pDX->m_pDlgWnd;
  // A control keeps the dialog it was first attached to. An id the window lacks leaves the control
  // unattached, and a later UpdateData tries again.
  if (control.IsAttached() || !d->IsRunning()) return;
  if (!d->Backend()->HasControl(d->WindowHandle(), controlId)) return;
  control.m_dialog = d;
  control.m_controlId = controlId;
  // Recorded so that DoModal and the destructor can detach the control.
  d->m_attached.push_back(&control);
}

void DDX_Text(CDataExchange* pDX, int controlId, std::string& value) {
  if (pDX->Failed()) return;
  CDialog* d = pDX->m_pDlgWnd;
  // Whether the control is an edit decides if Fail selects its text.
  if (IsEdit(d, controlId)) {
    pDX->PrepareEditCtrl(controlId);
  } else {
    pDX->PrepareCtrl(controlId);
  }
  if (pDX->m_bSaveAndValidate) {
    value = d->Backend()->GetText(d->WindowHandle(), controlId);
  } else {
    d->Backend()->SetText(d->WindowHandle(), controlId, value);
  }
}

void DDX_CBIndex(CDataExchange* pDX, int controlId, int& index) {
  if (pDX->Failed()) return;
  CDialog* d = pDX->m_pDlgWnd;
  pDX->PrepareCtrl(controlId);
  if (pDX->m_bSaveAndValidate) {
    index = d->Backend()->GetListSelection(d->WindowHandle(), controlId);
  } else {
    d->Backend()->SetListSelection(d->WindowHandle(), controlId, index);
  }
}

void DDV_MaxChars(CDataExchange* pDX, const std::string& value, int maxChars) {
  if (pDX->Failed()) return;
  CDialog* d = pDX->m_pDlgWnd;
  if (!pDX->m_bSaveAndValidate) {
    // On load this acts on the last exchanged control, so it must follow the DDX_Text of that same
    // edit.
    if (pDX->LastControl() != 0 && IsEdit(d, pDX->LastControl())) {
      d->Backend()->SetInputLimit(d->WindowHandle(), pDX->LastControl(), maxChars);
    }
    return;
  }
  // Characters are counted, not bytes. With maxChars 3, "abcd" counts 4, so the message shows and
  // the exchange fails.
  if (zev::CharacterCount(value) <= maxChars) return;
  std::string pattern;
  zev::res::LoadResourceString(zev::res::kMaxCharsMessage, pattern);
  AfxMessageBox(zev::FormatString1(pattern, std::to_string(maxChars)), MB_ICONEXCLAMATION);
  pDX->Fail();
}
