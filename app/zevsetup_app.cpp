#include "app/zevsetup_app.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/zevsetup_dlg.h"
#include "link/port_names.h"

bool CZevsetupApp::InitInstance() {
  SetRegistryKey(kCompanyKey);
  zev::SetPortMap(ReadPortMap());

  WindowSettings settings = ReadWindowSettings();

  std::unique_ptr<CZevsetupDlg> window =
      m_session != nullptr ? std::make_unique<CZevsetupDlg>(*m_session) : std::make_unique<CZevsetupDlg>();
  CZevsetupDlg& dlg = *window;
  m_pMainWnd = &dlg;
  dlg.m_SpeedIndex = settings.speedIndex;
  dlg.m_PortIndex = settings.portIndex;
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
  m_pMainWnd = nullptr;
  return false;
}

WindowSettings CZevsetupApp::ReadWindowSettings() {
  WindowSettings s;
  s.speedIndex = GetProfileInt(kSettingsSection, "Baudrate", 0);
  s.portIndex = GetProfileInt(kSettingsSection, "ComPort", 0);
  s.storedDevice = GetProfileString(kSettingsSection, kPortDeviceEntry, "");
  s.portDevices = PortDevicesToOffer(s.storedDevice);
  // A remembered device that is not there now leaves the COM choice in force.
  if (std::find(s.portDevices.begin(), s.portDevices.end(), s.storedDevice) != s.portDevices.end()) {
    s.portDevice = s.storedDevice;
  }
  s.ip = GetProfileString(kSettingsSection, "ZevIP", "111.111.111.111");
  s.mask = GetProfileString(kSettingsSection, "Subnet", "255.255.255.0");
  s.gateway = GetProfileString(kSettingsSection, "Gateway", "255.255.255.255");
  s.host = GetProfileString(kSettingsSection, "HostIP", "111.111.111.111");
  s.configFile = GetProfileString(kSettingsSection, "ConfigFile", "");
  // Not one of the seven: the window has no control for it, so Ok leaves
  // the stored value as it is.
  s.mergeRecords = GetProfileInt(kSettingsSection, kMergeRecordsEntry, 0) != 0;
  return s;
}

bool CZevsetupApp::WriteWindowSettings(const WindowSettings& s) {
  std::vector<zev::ProfileValue> values = {{"Baudrate", s.speedIndex}, {"ComPort", s.portIndex},
                                           {"ZevIP", s.ip},            {"Subnet", s.mask},
                                           {"Gateway", s.gateway},     {"HostIP", s.host},
                                           {"ConfigFile", s.configFile}};
  // Settings of a COM-only setup stay as they were.
  if (!s.portDevice.empty() || !s.storedDevice.empty()) values.push_back({kPortDeviceEntry, s.portDevice});
  return WriteProfileValues(kSettingsSection, values);
}

bool CZevsetupApp::OnAppCommand(int commandId) {
  if (commandId == ID_HELP) {
    OnHelp();
    return true;
  }
  return CWinApp::OnAppCommand(commandId);
}

zev::PortMap CZevsetupApp::ReadPortMap() {
  zev::PortMap map;
#ifndef _WIN32
  // COM names have no device of their own here; the settings file says
  // which device each one stands for (COM3=/dev/ttyUSB0).
  SetRegistryKey(kCompanyKey);
  for (const auto& [name, device] : GetProfileSection(kPortsSection)) {
    int n = zev::ComPortNumber(name);
    if (n != 0 && !device.empty()) map[n] = device;
  }
#endif
  return map;
}

std::vector<std::string> CZevsetupApp::PortDevicesToOffer(const std::string& remembered) {
  std::vector<std::string> devices = zev::ListPortDevices(zev::DeviceRoot());
#ifndef _WIN32
  // A remembered device of another kind (/dev/ttyS4, a pty) is offered too
  // while it is there, so that the choice shows and can be kept.
  std::error_code ec;
  if (!remembered.empty() && std::find(devices.begin(), devices.end(), remembered) == devices.end() &&
      std::filesystem::exists(std::filesystem::path(remembered), ec)) {
    devices.push_back(remembered);
  }
#else
  (void)remembered;
#endif
  return devices;
}
