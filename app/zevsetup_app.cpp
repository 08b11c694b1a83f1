#include "app/zevsetup_app.h"

#include "app/zevsetup_dlg.h"
#include "link/serial_channel.h"

bool CZevsetupApp::InitInstance() {
  SetRegistryKey(kCompanyKey);
  zev::SetPortMap(ReadPortMap());

  CZevsetupDlg dlg;
  m_pMainWnd = &dlg;
  dlg.m_SpeedIndex = GetProfileInt(kSettingsSection, "Baudrate", 0);
  dlg.m_PortIndex = GetProfileInt(kSettingsSection, "ComPort", 0);
  dlg.m_IpAddress = GetProfileString(kSettingsSection, "ZevIP", "111.111.111.111");
  dlg.m_SubnetMask = GetProfileString(kSettingsSection, "Subnet", "255.255.255.0");
  dlg.m_Gateway = GetProfileString(kSettingsSection, "Gateway", "255.255.255.255");
  dlg.m_HostIp = GetProfileString(kSettingsSection, "HostIP", "111.111.111.111");
  dlg.m_ConfigFile = GetProfileString(kSettingsSection, "ConfigFile", "");

  m_lastResult = dlg.DoModal();
  if (m_lastResult == IDOK) {
    // Failed writes are not reported: the next run reads the older values.
    WriteProfileInt(kSettingsSection, "Baudrate", dlg.m_SpeedIndex);
    WriteProfileInt(kSettingsSection, "ComPort", dlg.m_PortIndex);
    WriteProfileString(kSettingsSection, "ZevIP", dlg.m_IpAddress);
    WriteProfileString(kSettingsSection, "Subnet", dlg.m_SubnetMask);
    WriteProfileString(kSettingsSection, "Gateway", dlg.m_Gateway);
    WriteProfileString(kSettingsSection, "HostIP", dlg.m_HostIp);
    WriteProfileString(kSettingsSection, "ConfigFile", dlg.m_ConfigFile);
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
