/*
 * Keeps the process's application object: each CWinApp makes itself current on construction,
 * remembering the one before, and puts that one back on destruction while it is still current.
 * Profile calls go to the store opened by SetRegistryKey; before that, or with a null section or
 * entry, reads give the default and writes give false. ApplicationTitle prefers the application
 * object's name to the resource string.
 */
#include "gui/framework/win_app.h"

#include "gui/framework/framework_state.h"
#include "resources/resource_ids.h"
#include "resources/string_table.h"

namespace zev {

std::string ApplicationTitle() {
  if (const CWinApp* app = CurrentApplication()) return app->AppTitle();
  return res::AppTitle();
}

}  // namespace zev

CWinApp::CWinApp(const char* appName) : m_previous(zev::CurrentApplication()) {
  if (appName != nullptr) {
    m_pszAppName = appName;
  } else {
    m_pszAppName = zev::res::AppTitle();
  }
  // The store opened by SetRegistryKey is named after this, so it follows the application name.
  m_pszProfileName = m_pszAppName;
  zev::SetCurrentApplication(this);
}

CWinApp::~CWinApp() {
  // An object destroyed while another is current leaves that other in place.
  if (zev::CurrentApplication() == this) zev::SetCurrentApplication(m_previous);
}

bool CWinApp::InitInstance() { return true; }

int CWinApp::ExitInstance() { return 0; }

void CWinApp::SetRegistryKey(const char* key) {
  // A null key becomes empty; each call opens a new store and drops the one before.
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

CWinApp* AfxGetApp() { return zev::CurrentApplication(); }

int AfxRunApplication() {
  CWinApp* app = zev::CurrentApplication();
  // 1 is the exit code when no application object exists.
  if (app == nullptr) return 1;
  // Without a message loop of our own, a true result changes nothing: the
  // modal dialog inside InitInstance was the whole program.
  app->InitInstance();
  return app->ExitInstance();
}
