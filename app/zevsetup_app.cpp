/*
 * Runs the main dialog once per start. The stored window settings and the port map are copied into
 * a new dialog, which runs modally on the session given through UseSession, or on its own session
 * when none was given. On OK the edited values go back into the same settings object and are
 * written in one call. InitInstance returns false in every case.
 */
#include "app/zevsetup_app.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/zevsetup_dlg.h"
#include "link/port_names.h"

bool CZevsetupApp::InitInstance() {
  // Must come before ReadWindowSettings, because the settings are read from under this key.
  SetRegistryKey(kCompanyKey);

  WindowSettings settings = ReadWindowSettings();

  std::unique_ptr<CZevsetupDlg> window =
      m_session != nullptr ? std::make_unique<CZevsetupDlg>(*m_session) : std::make_unique<CZevsetupDlg>();
  CZevsetupDlg& dlg = *window;
  m_pMainWnd = &dlg;
  dlg.m_SpeedIndex = settings.speedIndex;
  dlg.m_PortIndex = settings.portIndex;
  dlg.m_PortMap = ReadPortMap();
  dlg.m_PortDevices = settings.portDevices;
  dlg.m_PortDevice = settings.portDevice;
  dlg.m_IpAddress = settings.ip;
  dlg.m_SubnetMask = settings.mask;
  dlg.m_Gateway = settings.gateway;
  dlg.m_HostIp = settings.host;
  dlg.m_ConfigFile = settings.configFile;
  dlg.m_MergeRecords = settings.mergeRecords;

  m_settingsWriteFailed = false;
  m_lastResult = dlg.DoModal();
  if (m_lastResult == IDOK) {
    // A failed write is not shown in the window (the next run reads the
    // older values), but it is remembered for front ends that report it.
    settings.speedIndex = dlg.m_SpeedIndex;
    settings.portIndex = dlg.m_PortIndex;
    settings.portDevice = dlg.m_PortDevice;
    settings.ip = dlg.m_IpAddress;
    settings.mask = dlg.m_SubnetMask;
    settings.gateway = dlg.m_Gateway;
    settings.host = dlg.m_HostIp;
    settings.configFile = dlg.m_ConfigFile;
    m_settingsWriteFailed = !WriteWindowSettings(settings);
  }
  // The dialog is destroyed when `window` leaves scope, so the main-window pointer must not
  // outlive it.
  m_pMainWnd = nullptr;
  return false;
}

bool CZevsetupApp::OnAppCommand(int commandId) {
  if (commandId == ID_HELP) {
    OnHelp();
    return true;
  }
  return CWinApp::OnAppCommand(commandId);
}
