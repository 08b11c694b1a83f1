#pragma once
// Our dialog framework's windows: controls attached to a dialog's items,
// dialogs built from templates and run modally, their message tables and
// data exchange (DDX/DDV). The names follow the design the app code comes
// from; the code is ours.
//
// No header of the framework includes <windows.h>, and none may: only
// *_win32.cpp files include it. Its A/W macros (MessageBox, SetWindowText,
// GetWindowText, AppendMenu, GetProfileString, ...) would otherwise rename
// these methods in every file that sees it, and those files would call
// methods that the framework, built without them, does not have
// (include_rules_test.cpp holds every gui/ header to this).

#include <functional>
#include <string>
#include <vector>

#include "gui/framework/dialog_backend.h"
#include "gui/framework/framework_defs.h"
// DDV_MaxChars and the backends' edit limits count characters as text/utf8.h does.
#include "text/utf8.h"

class CDialog;
class CDataExchange;

using HICON = zev::IconHandle;

// A control of a running dialog. Unattached, or after its dialog has closed,
// every operation does nothing and reads give empty results.
class CWnd {
 public:
  CWnd() = default;
  virtual ~CWnd() = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  bool IsAttached() const;
  int GetDlgCtrlID() const { return m_controlId; }

  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;
  void SetToolTipText(const std::string& text);
  // Returns true when the control was disabled before, as the framework does.
  bool EnableWindow(bool enable = true);
  bool IsWindowEnabled() const;
  void SetFocus();

 private:
  friend class CDialog;
  friend void DDX_Control(CDataExchange* pDX, int controlId, CWnd& control);
  CDialog* m_dialog = nullptr;
  int m_controlId = 0;
};

class CButton : public CWnd {};
class CStatic : public CWnd {};

// The system menu of a running dialog.
class CMenu {
 public:
  bool AppendMenu(unsigned flags, unsigned commandId = 0, const char* text = nullptr);

 private:
  friend class CDialog;
  CDialog* m_dialog = nullptr;
};

// What a dialog class handles itself, in table order. A message that is not
// in the table gets the framework's default handling.
enum class MessageKind { kSysCommand, kPaint, kQueryDragIcon, kButtonClicked };

class MessageTable {
 public:
  struct Entry {
    MessageKind kind;
    int controlId;  // kButtonClicked only
    std::function<void(CDialog&, unsigned, long)> onSysCommand;
    std::function<void(CDialog&)> onSimple;  // paint, button clicks
    std::function<HICON(CDialog&)> onQueryDragIcon;
  };

  template <class T>
  MessageTable& SysCommand(void (T::*handler)(unsigned, long)) {
    m_entries.push_back({MessageKind::kSysCommand, 0,
                         [handler](CDialog& d, unsigned id, long p) { (static_cast<T&>(d).*handler)(id, p); },
                         {}, {}});
    return *this;
  }
  template <class T>
  MessageTable& Paint(void (T::*handler)()) {
    m_entries.push_back({MessageKind::kPaint, 0, {}, [handler](CDialog& d) { (static_cast<T&>(d).*handler)(); }, {}});
    return *this;
  }
  template <class T>
  MessageTable& QueryDragIcon(HICON (T::*handler)()) {
    m_entries.push_back({MessageKind::kQueryDragIcon, 0, {}, {},
                         [handler](CDialog& d) { return (static_cast<T&>(d).*handler)(); }});
    return *this;
  }
  template <class T>
  MessageTable& Clicked(int controlId, void (T::*handler)()) {
    m_entries.push_back({MessageKind::kButtonClicked, controlId, {},
                         [handler](CDialog& d) { (static_cast<T&>(d).*handler)(); }, {}});
    return *this;
  }

  const Entry* Find(MessageKind kind, int controlId = 0) const;
  const std::vector<Entry>& Entries() const { return m_entries; }

 private:
  std::vector<Entry> m_entries;
};

class CDialog : private zev::DialogEvents {
 public:
  explicit CDialog(int templateId, CDialog* parent = nullptr);
  ~CDialog() override;
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;

  // IDOK, IDCANCEL or another EndDialog value; -1 when the dialog cannot be
  // created (no template, no backend, the backend refused).
  virtual int DoModal();
  void EndDialog(int result);

  // save = true: controls into members, with validation; false: members into
  // the controls. False when a validation failed.
  bool UpdateData(bool saveAndValidate = true);

  // A modal box owned by this dialog; no caption means the application title.
  int MessageBox(const std::string& text, const char* caption = nullptr, unsigned type = MB_OK);

  void BeginWaitCursor();
  void EndWaitCursor();

  // Caption of the dialog window.
  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;
  void SetToolTipText(const std::string& text);

  // nullptr when the window has no system menu (or is not running).
  CMenu* GetSystemMenu(bool revert);
  HICON SetIcon(HICON icon, bool bigIcon);
  bool IsIconic() const;

  // Framework handling of a system command: Close ends the dialog as the
  // close box does; the rest is the window's own business.
  void OnSysCommand(unsigned commandId, long param);

  // Per-message handlers, for app code that paints the minimised window.
  void GetClientRect(int& width, int& height) const;
  void EraseIconBackground();
  void DrawIcon(int x, int y, HICON icon);
  static int GetSystemMetricsIconWidth();
  static int GetSystemMetricsIconHeight();

  bool IsRunning() const { return m_window != 0; }
  zev::WindowId WindowHandle() const { return m_window; }
  int TemplateId() const { return m_templateId; }
  const zev::res::DialogTemplate* Template() const { return m_template; }
  zev::DialogBackend* Backend() const { return m_backend; }

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  // Fills the lists from the template and shows the members. Return true to
  // have the framework focus the first enabled tab stop.
  virtual bool OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  virtual const MessageTable* GetMessageTable() const { return nullptr; }

 private:
  friend class CWnd;
  friend class CMenu;
  friend class CDataExchange;
  friend void DDX_Control(CDataExchange* pDX, int controlId, CWnd& control);

  // DialogEvents
  void OnButtonClicked(int controlId) override;
  void OnEnterKey() override;
  void OnEscapeKey() override;
  void OnCloseBox() override;
  void OnSystemCommand(unsigned commandId, long param) override;
  void OnPaintRequest() override;
  HICON OnQueryDragIcon() override;

  void RouteCommand(int controlId);
  void FocusFirstTabStop();
  int FocusedPushButton() const;
  int DefaultButtonId() const;

  int m_templateId;
  CDialog* m_parent;
  const zev::res::DialogTemplate* m_template = nullptr;
  zev::DialogBackend* m_backend = nullptr;
  zev::WindowId m_window = 0;
  CMenu m_systemMenu;
  HICON m_bigIcon = nullptr;
  HICON m_smallIcon = nullptr;
  bool m_ended = false;
  int m_result = 0;
  std::vector<CWnd*> m_attached;
};

// The data exchange of one UpdateData call. After a failure every further
// exchange step of the same call does nothing.
class CDataExchange {
 public:
  CDataExchange(CDialog* dialog, bool saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}

  CDialog* m_pDlgWnd;
  bool m_bSaveAndValidate;

  // Marks the control that is exchanged now; a failure puts the focus there.
  void PrepareCtrl(int controlId);
  void PrepareEditCtrl(int controlId);
  // Ends the exchange unsuccessfully: focus (and, for an edit, the whole
  // text selected) on the control exchanged last.
  void Fail();
  bool Failed() const { return m_failed; }
  int LastControl() const { return m_idLastControl; }

 private:
  int m_idLastControl = 0;
  bool m_bEditLastControl = false;
  bool m_failed = false;
};

void DDX_Control(CDataExchange* pDX, int controlId, CWnd& control);
void DDX_Text(CDataExchange* pDX, int controlId, std::string& value);
void DDX_CBIndex(CDataExchange* pDX, int controlId, int& index);
// Load: limits typing in the last exchanged edit to `maxChars`. Save: a
// longer text fails with "Please enter no more than <n> characters.".
void DDV_MaxChars(CDataExchange* pDX, const std::string& value, int maxChars);
