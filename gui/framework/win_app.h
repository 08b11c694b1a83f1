#pragma once
// The application object of our dialog framework: one per process; it owns
// the application title and the settings location. Dialogs come to it with
// the commands they do not handle themselves; it knows no dialog's inside.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/settings/profile_store.h"

class CDialog;

class CWinApp {
 public:
  // No name: the title comes from string 57344.
  explicit CWinApp(const char* appName = nullptr);
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // Runs the program; true would ask for a message loop, which this
  // framework does not have: the process ends either way.
  virtual bool InitInstance();
  virtual int ExitInstance();

  // From here on the profile operations go to the settings under `key`.
  void SetRegistryKey(const char* key);
  int GetProfileInt(const char* section, const char* entry, int defaultValue);
  std::string GetProfileString(const char* section, const char* entry, const char* defaultValue = nullptr);
  bool WriteProfileInt(const char* section, const char* entry, int value);
  bool WriteProfileString(const char* section, const char* entry, const std::string& value);
  // Writes several values of one section as one change: in the settings
  // file either all of them or (false) none; the registry sets them one by
  // one. WriteProfileValues("S", {{"Port", 2}, {"Host", host}}).
  bool WriteProfileValues(const char* section, const std::vector<zev::ProfileValue>& values);
  // Every entry of a section, in stored order (for maps such as [Ports]).
  std::vector<std::pair<std::string, std::string>> GetProfileSection(const char* section);

  // Routes an application command (the Help command); false when unhandled.
  virtual bool OnAppCommand(int commandId);
  // There is no help file to show; the command is accepted and does nothing.
  void OnHelp() {}

  const std::string& AppTitle() const { return m_pszAppName; }
  const std::string& RegistryKey() const { return m_pszRegistryKey; }
  zev::ProfileStore* Profile() { return m_profile.get(); }

  CDialog* m_pMainWnd = nullptr;

 protected:
  std::string m_pszAppName;
  std::string m_pszRegistryKey;
  std::string m_pszProfileName;

 private:
  std::unique_ptr<zev::ProfileStore> m_profile;
  CWinApp* m_previous;
};

// The application object, or nullptr before it exists.
CWinApp* AfxGetApp();
// Runs the application object's InitInstance and exit processing; the
// process exit code.
int AfxRunApplication();

namespace zev {
// The application title: the application object's, or string 57344.
std::string ApplicationTitle();
}  // namespace zev
