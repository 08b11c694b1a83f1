#include "gui/framework/win_app.h"

#include "resources/resource_ids.h"
#include "resources/string_table.h"

namespace {
CWinApp* g_app = nullptr;
int g_waitCursorDepth = 0;
}  // namespace

namespace zev {

std::string ApplicationTitle() {
  if (g_app != nullptr) return g_app->AppTitle();
  std::string title;
  res::LoadResourceString(res::kAppTitle, title);
  return title;
}

int WaitCursorDepth() { return g_waitCursorDepth; }

void ChangeWaitCursor(int delta) {
  // An end without a begin is a slip in the caller; the count must not go
  // negative, or the next begin would not show the cursor.
  int depth = g_waitCursorDepth + delta;
  if (depth < 0) return;
  g_waitCursorDepth = depth;
  if (DialogBackend* b = CurrentDialogBackend()) b->WaitCursorChanged(depth);
}

}  // namespace zev

CWinApp::CWinApp(const char* appName) : m_previous(g_app) {
  if (appName != nullptr) {
    m_pszAppName = appName;
  } else {
    zev::res::LoadResourceString(zev::res::kAppTitle, m_pszAppName);
  }
  m_pszProfileName = m_pszAppName;
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = m_previous;
}

bool CWinApp::InitInstance() { return true; }

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(const char* key) {
  m_pszRegistryKey = key ? key : "";
  m_profile = zev::OpenProfileStore(m_pszRegistryKey, m_pszProfileName);
}

int CWinApp::GetProfileInt(const char* section, const char* entry, int defaultValue) {
  int value = defaultValue;
  if (m_profile && section && entry && m_profile->ReadInt(section, entry, value)) return value;
  return defaultValue;
}

std::string CWinApp::GetProfileString(const char* section, const char* entry, const char* defaultValue) {
  std::string value;
  if (m_profile && section && entry && m_profile->ReadString(section, entry, value)) return value;
  return defaultValue ? defaultValue : "";
}

bool CWinApp::WriteProfileInt(const char* section, const char* entry, int value) {
  return m_profile && section && entry && m_profile->WriteInt(section, entry, value);
}

bool CWinApp::WriteProfileString(const char* section, const char* entry, const std::string& value) {
  return m_profile && section && entry && m_profile->WriteString(section, entry, value);
}

bool CWinApp::WriteProfileValues(const char* section, const std::vector<zev::ProfileValue>& values) {
  return m_profile && section && m_profile->WriteValues(section, values);
}

std::vector<std::pair<std::string, std::string>> CWinApp::GetProfileSection(const char* section) {
  if (!m_profile || !section) return {};
  return m_profile->ReadSection(section);
}

bool CWinApp::OnAppCommand(int /*commandId*/) { return false; }

CWinApp* AfxGetApp() { return g_app; }

int AfxRunApplication() {
  CWinApp* app = g_app;
  if (app == nullptr) return 1;
  // Without a message loop of our own, a true result changes nothing: the
  // modal dialog inside InitInstance was the whole program.
  app->InitInstance();
  return app->ExitInstance();
}

int AfxMessageBox(const std::string& text, unsigned type) {
  if ((type & MB_ICONMASK) == 0) {
    switch (type & MB_TYPEMASK) {
      case MB_OK:
      case MB_OKCANCEL:
        type |= MB_ICONEXCLAMATION;
        break;
      case MB_YESNO:
      case MB_YESNOCANCEL:
        type |= MB_ICONQUESTION;
        break;
      default:
        break;
    }
  }
  zev::DialogBackend* backend = zev::CurrentDialogBackend();
  if (backend == nullptr) return 0;
  CDialog* owner = zev::ActiveDialog();
  return backend->MessageBox(owner ? owner->WindowHandle() : 0, text, zev::ApplicationTitle(), type);
}
