#include "settings/window_settings.h"

#include <algorithm>
#include <filesystem>

#include "gui/settings/ini_text.h"
#include "setup/setup_inputs.h"
#include "link/line_speeds.h"
#include "link/network_port.h"
#include "link/port_names.h"
#include "setup/ip_address.h"
#include "text/utf8.h"

namespace zev {

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::vector<RefusedPortEntry> RefusedPortEntries(const std::vector<std::pair<std::string, std::string>>& section) {
  std::vector<RefusedPortEntry> refused;
  for (const auto& [name, device] : section) {
    const int n = ComPortNumber(name);
    if (n == 0) {
      refused.push_back({name, device, "not a COM name (COM1, COM2, ...)"});
    } else if (device.empty()) {
      refused.push_back({name, device, "names no device"});
    } else if (IsNetworkPortName(device)) {
      const std::string error = ParseNetworkPort(device).error;
      if (!error.empty()) refused.push_back({name, device, error});
    }
  }
  return refused;
}

std::vector<std::string> RefusedSettings(ProfileStore& store, const SettingsOverridden& overridden) {
  std::vector<std::string> lines;
  // A file the store cannot read at all gives no values, not even wrong
  // ones; the machine-wide files beneath the user's may still give theirs,
  // which are judged as usual.
  if (std::string why = store.ReadFailure(); !why.empty()) lines.push_back(why + "; the settings in it are not used");
  auto refuse = [&](const std::string& section, const std::string& key, const std::string& value,
                    const std::string& why) {
    lines.push_back(store.SourceOf(section, key) + ": [" + section + "] " + key + "=" + Quoted(value) +
                    " refused: " + why);
  };

  // The registry keeps a type with each value, and the window takes a value
  // of the wrong type as absent: a number stored as text ("11" as REG_SZ)
  // or a text stored as a number is named here. An INI file has no types.
  auto shown = [&](const char* key) {
    std::string text;
    int number = 0;
    if (store.ReadString(kSettingsSection, key, text)) return text;
    if (store.ReadInt(kSettingsSection, key, number)) return std::to_string(number);
    return std::string();
  };
  // A number's text: an INI file's, or a REG_DWORD's value.
  auto storedNumber = [&](const char* key, const std::string& instead, std::string& text) {
    const std::string type = store.StoredType(kSettingsSection, key);
    if (type.empty()) return store.ReadString(kSettingsSection, key, text);
    int value = 0;
    if (type == "REG_DWORD" && store.ReadInt(kSettingsSection, key, value)) {
      text = std::to_string(value);
      return true;
    }
    refuse(kSettingsSection, key, shown(key),
           "stored as " + type + ", not as a number (REG_DWORD); " + instead + " is used");
    return false;
  };
  auto storedText = [&](const char* key, const std::string& instead, std::string& text) {
    const std::string type = store.StoredType(kSettingsSection, key);
    if (!type.empty() && type != "REG_SZ" && type != "REG_EXPAND_SZ") {
      refuse(kSettingsSection, key, shown(key), "stored as " + type + ", not as text (REG_SZ); " + instead + " is used");
      return false;
    }
    return store.ReadString(kSettingsSection, key, text);
  };

  // An index: a number, and one of the list's entries.
  auto index = [&](const char* key, bool overridden, int count, const std::string& list) {
    std::string text;
    const std::string first = "0 (" + list.substr(0, list.find('.')) + ")";
    if (overridden || !storedNumber(key, first, text)) return;
    int value = 0;
    if (!ParseProfileInt(text, value)) {
      refuse(kSettingsSection, key, text, "not a number; " + first + " is used");
    } else if (value < 0 || value >= count) {
      refuse(kSettingsSection, key, text, "not an entry of the list (0 to " + std::to_string(count - 1) + ": " + list +
                                              "); the list is left without a selection");
    }
  };
  index("Baudrate", overridden.speedIndex, kLineSpeedCount,
        std::to_string(kLineSpeeds[0]) + ".." + std::to_string(kLineSpeeds[kLineSpeedCount - 1]));
  index("ComPort", overridden.port, kListedComPorts, ComName(1) + ".." + ComName(kListedComPorts));

  // The address texts: the dialog's data exchange refuses them at Connect.
  struct Text {
    const char* key;
    bool overridden;
    bool isAddress;
    const char* instead;
  };
  const Text texts[] = {{"ZevIP", overridden.ip, true, "111.111.111.111"},
                        {"Subnet", overridden.mask, false, "255.255.255.0"},
                        {"Gateway", overridden.gateway, false, "255.255.255.255"},
                        {"HostIP", overridden.host, false, "111.111.111.111"}};
  for (const Text& t : texts) {
    std::string text;
    if (t.overridden || !storedText(t.key, t.instead, text)) continue;
    if (CharacterCount(text) > kAddressFieldChars) {
      refuse(kSettingsSection, t.key, text,
             "longer than " + std::to_string(kAddressFieldChars) + " characters; Connect will refuse it");
    } else if (t.isAddress && ParseIpAddress(text) == kInvalidIpAddress) {
      refuse(kSettingsSection, t.key, text, "not a valid IP address; Connect will refuse it");
    }
  }

  std::string merge;
  int mergeValue = 0;
  if (!overridden.mergeRecords && storedNumber(kMergeRecordsEntry, "0 (one request per record)", merge) &&
      !ParseProfileInt(merge, mergeValue)) {
    refuse(kSettingsSection, kMergeRecordsEntry, merge, "not a number; 0 (one request per record) is used");
  }
  std::string ignored;
  if (!overridden.config) storedText("ConfigFile", "no configuration file", ignored);

  // The window falls back to the COM choice in silence when the remembered
  // device is gone (an adapter unplugged); at a command line that is worth
  // a word.
  std::string remembered;
  const bool rememberedPort =
      !overridden.port && storedText(kPortDeviceEntry, "the ComPort choice", remembered) && !remembered.empty();
  if (rememberedPort && IsNetworkPortName(remembered)) {
    // A server's port is not there or gone until it is connected to; only
    // a URL that cannot name one is worth a word now.
    const std::string error = ParseNetworkPort(remembered).error;
    if (!error.empty()) refuse(kSettingsSection, kPortDeviceEntry, remembered, error + "; the ComPort choice is used");
  } else if (rememberedPort) {
#ifdef _WIN32
    // What the window offers after COM19: the COM ports present above it.
    const std::vector<std::string> present = ListPortDevices(DeviceRoot());
    if (std::find(present.begin(), present.end(), remembered) == present.end()) {
      refuse(kSettingsSection, kPortDeviceEntry, remembered, "no such port now; the ComPort choice is used");
    }
#else
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(remembered), ec)) {
      refuse(kSettingsSection, kPortDeviceEntry, remembered, "no such device now; the ComPort choice is used");
    }
#endif
  }
#ifndef _WIN32
  for (const RefusedPortEntry& e : RefusedPortEntries(store.ReadSection(kPortsSection))) {
    refuse(kPortsSection, e.name, e.device, e.why + "; ignored");
  }
#endif
  return lines;
}

}  // namespace zev
