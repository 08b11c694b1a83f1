#include "settings/window_settings.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "link/network_port.h"
#include "resources/string_table.h"

namespace zev {

std::unique_ptr<ProfileStore> OpenSettingsStore() { return OpenProfileStore(kCompanyKey, res::AppTitle()); }

WindowSettings ReadWindowSettings(ProfileStore* store) {
  auto number = [store](const char* entry, int value) {
    if (store != nullptr) store->ReadInt(kSettingsSection, entry, value);
    return value;
  };
  auto text = [store](const char* entry, const char* value) {
    std::string s = value;
    if (store != nullptr && !store->ReadString(kSettingsSection, entry, s)) s = value;
    return s;
  };
  WindowSettings s;
  s.speedIndex = number("Baudrate", 0);
  s.portIndex = number("ComPort", 0);
  s.storedDevice = text(kPortDeviceEntry, "");
  s.portDevices = PortDevicesToOffer(s.storedDevice);
  // A remembered device that is not there now leaves the COM choice in force.
  if (std::find(s.portDevices.begin(), s.portDevices.end(), s.storedDevice) != s.portDevices.end()) {
    s.portDevice = s.storedDevice;
  }
  s.ip = text("ZevIP", "111.111.111.111");
  s.mask = text("Subnet", "255.255.255.0");
  s.gateway = text("Gateway", "255.255.255.255");
  s.host = text("HostIP", "111.111.111.111");
  s.configFile = text("ConfigFile", "");
  // Not one of the seven: the window has no control for it, so Ok leaves
  // the stored value as it is.
  s.mergeRecords = number(kMergeRecordsEntry, 0) != 0;
  return s;
}

bool WriteWindowSettings(ProfileStore* store, const WindowSettings& s) {
  if (store == nullptr) return false;
  std::vector<ProfileValue> values = {{"Baudrate", s.speedIndex}, {"ComPort", s.portIndex},
                                           {"ZevIP", s.ip},            {"Subnet", s.mask},
                                           {"Gateway", s.gateway},     {"HostIP", s.host},
                                           {"ConfigFile", s.configFile}};
  // Settings of a COM-only setup stay as they were.
  if (!s.portDevice.empty() || !s.storedDevice.empty()) values.push_back({kPortDeviceEntry, s.portDevice});
  return store->WriteValues(kSettingsSection, values);
}

PortMap ReadPortMap(ProfileStore* store) {
  PortMap map;
#ifndef _WIN32
  // COM names have no device of their own here; the settings file says
  // which device each one stands for (COM3=/dev/ttyUSB0).
  if (store == nullptr) return map;
  for (const auto& [name, device] : store->ReadSection(kPortsSection)) {
    int n = ComPortNumber(name);
    if (n != 0 && !device.empty()) map[n] = device;
  }
#else
  (void)store;
#endif
  return map;
}

std::vector<std::string> PortDevicesToOffer(const std::string& remembered) {
  std::vector<std::string> devices = ListPortDevices(DeviceRoot());
  // A server's port is listed by no system: the remembered one is offered
  // as long as it can name one, so the choice shows and can be kept.
  if (IsNetworkPortName(remembered)) {
    if (ParseNetworkPort(remembered).error.empty()) devices.push_back(remembered);
    return devices;
  }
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

}  // namespace zev
