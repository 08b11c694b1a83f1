#pragma once
// The application object: restores the seven settings (and reads the
// MergeRecords choice and the remembered port device), runs the main
// dialog, saves the seven settings (and the port device) when it was closed
// with OK.

#include <string>
#include <vector>

#include "gui/framework/win_app.h"
#include "link/port_names.h"
#include "loader/box_session.h"
#include "settings/window_settings.h"

using zev::WindowSettings;
using zev::kCompanyKey;
using zev::kSettingsSection;
using zev::kPortsSection;

class CZevsetupApp : public CWinApp {
 public:
  CZevsetupApp() : CWinApp(nullptr) {}

  bool InitInstance() override;
  bool OnAppCommand(int commandId) override;

  // How the last run of the main dialog ended (IDOK, IDCANCEL, -1).
  int LastDialogResult() const { return m_lastResult; }
  // True when the last run ended with OK but its settings could not be
  // written; the window says nothing about that.
  bool SettingsWriteFailed() const { return m_settingsWriteFailed; }

  // The [Ports] mapping of COM names to devices in the settings, as start-up
  // installs it (empty on Windows, where COM names are devices).
  zev::PortMap ReadPortMap() { return zev::ReadPortMap(Profile()); }

  // The settings as start-up reads them (the registry key must be set), and
  // written back as Ok writes them: one change for all seven, so that a run
  // killed while saving cannot leave some values new and some old; the
  // device beside them only when there is one to remember or to forget.
  // False when the write failed.
  WindowSettings ReadWindowSettings() { return zev::ReadWindowSettings(Profile()); }
  bool WriteWindowSettings(const WindowSettings& settings) { return zev::WriteWindowSettings(Profile(), settings); }

  // The dialog runs on `session` (kept by the caller) instead of one of its
  // own on the system's ports.
  void UseSession(zev::BoxSession* session) { m_session = session; }

 private:
  zev::BoxSession* m_session = nullptr;
  int m_lastResult = 0;
  bool m_settingsWriteFailed = false;
};
