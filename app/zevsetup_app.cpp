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

  std::unique_ptr<CZevsetupDlg> window =
      m_session != nullptr ? std::make_unique<CZevsetupDlg>(*m_session) : std::make_unique<CZevsetupDlg>();
  CZevsetupDlg& dlg = *window;
  m_pMainWnd = &dlg;
  dlg.m_SpeedIndex = GetProfileInt(kSettingsSection, "Baudrate", 0);
  dlg.m_PortIndex = GetProfileInt(kSettingsSection, "ComPort", 0);
  const std::string storedDevice = GetProfileString(kSettingsSection, kPortDeviceEntry, "");
  dlg.m_PortDevices = PortDevicesToOffer(storedDevice);
  // A remembered device that is not there now leaves the COM choice in force.
  if (std::find(dlg.m_PortDevices.begin(), dlg.m_PortDevices.end(), storedDevice) != dlg.m_PortDevices.end()) {
    dlg.m_PortDevice = storedDevice;
  }
  dlg.m_IpAddress = GetProfileString(kSettingsSection, "ZevIP", "111.111.111.111");
  dlg.m_SubnetMask = GetProfileString(kSettingsSection, "Subnet", "255.255.255.0");
  dlg.m_Gateway = GetProfileString(kSettingsSection, "Gateway", "255.255.255.255");
  dlg.m_HostIp = GetProfileString(kSettingsSection, "HostIP", "111.111.111.111");
  dlg.m_ConfigFile = GetProfileString(kSettingsSection, "ConfigFile", "");
  // Not one of the seven: the window has no control for it, so Ok leaves
  // the stored value as it is.
  dlg.m_MergeRecords = GetProfileInt(kSettingsSection, kMergeRecordsEntry, 0) != 0;

  m_settingsWriteFailed = false;
  m_lastResult = dlg.DoModal();
  if (m_lastResult == IDOK) {
    // One change for all seven, so that a run killed while saving cannot
    // leave some values new and some old. A failed write is not shown in the
    // window (the next run reads the older values), but it is remembered for
    // front ends that report it.
    std::vector<zev::ProfileValue> values = {{"Baudrate", dlg.m_SpeedIndex}, {"ComPort", dlg.m_PortIndex},
                                             {"ZevIP", dlg.m_IpAddress},      {"Subnet", dlg.m_SubnetMask},
                                             {"Gateway", dlg.m_Gateway},      {"HostIP", dlg.m_HostIp},
                                             {"ConfigFile", dlg.m_ConfigFile}};
    // The device goes beside the seven only when there is one to remember
    // or one to forget: settings of a COM-only setup stay as they were.
    if (!dlg.m_PortDevice.empty() || !storedDevice.empty()) values.push_back({kPortDeviceEntry, dlg.m_PortDevice});
    m_settingsWriteFailed = !WriteProfileValues(kSettingsSection, values);
  }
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
