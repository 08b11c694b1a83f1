/*
 * Checks the values stored in the settings file against what the window would accept, and returns
 * one message line per value it refuses. RefusedSettings reads each key through the ProfileStore,
 * skips any key that a command-line option overrides for this run, and formats every refusal
 * through one shared lambda. On POSIX it also checks the remembered device path and passes the
 * [Ports] section through RefusedPortEntries.
 */
#include "cli/settings_check.h"

#include <filesystem>

#include "app/field_limits.h"
#include "app/zevsetup_app.h"
#include "gui/settings/ini_text.h"
#include "link/line_speeds.h"
#include "link/port_names.h"
#include "setup/ip_address.h"
#include "text/utf8.h"

namespace zev::cli {

namespace {

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::vector<RefusedPortEntry> RefusedPortEntries(const std::vector<std::pair<std::string, std::string>>& section) {
  std::vector<RefusedPortEntry> refused;
  for (const auto& [name, device] : section) {
    // A name that gives 0 is refused only for its name. A name that is not a COM name and also
    // names no device therefore gets just the first reason.
    const int n = ComPortNumber(name);
    if (n == 0) {
      refused.push_back({name, device, "not a COM name (COM1, COM2, ...)"});
    } else if (device.empty()) {
      refused.push_back({name, device, "names no device"});
    }
  }
  return refused;
}

std::vector<std::string> RefusedSettings(ProfileStore& store, const CliOptions& options) {
  std::vector<std::string> lines;
  const std::string file = store.Location();
  // A file the store cannot read at all gives no values, not even wrong ones.
  if (std::string why = store.ReadFailure(); !why.empty()) {
    lines.push_back(why + "; the settings in it are not used");
    return lines;
  }
  auto refuse = [&](const std::string& section, const std::string& key, const std::string& value,
                    const std::string& why) {
    lines.push_back(file + ": [" + section + "] " + key + "=" + Quoted(value) + " refused: " + why);
  };

  // An index: a number, and one of the list's entries.
  auto index = [&](const char* key, bool overridden, int count, const std::string& list) {
    std::string text;
    if (overridden || !store.ReadString(kSettingsSection, key, text)) return;
    int value = 0;
    if (!ParseProfileInt(text, value)) {
      // The list text has the form "first..last", so cutting at the first '.' leaves the entry
      // that index 0 stands for, e.g. ComName(1) for ComPort.
      refuse(kSettingsSection, key, text, "not a number; 0 (" + list.substr(0, list.find('.')) + ") is used");
    } else if (value < 0 || value >= count) {
      refuse(kSettingsSection, key, text, "not an entry of the list (0 to " + std::to_string(count - 1) + ": " + list +
                                              "); the list is left without a selection");
    }
  };
  index("Baudrate", options.speedIndex.has_value(), kLineSpeedCount,
        std::to_string(kLineSpeeds[0]) + ".." + std::to_string(kLineSpeeds[kLineSpeedCount - 1]));
  index("ComPort", options.port.has_value(), kListedComPorts, ComName(1) + ".." + ComName(kListedComPorts));

  // The address texts: the dialog's data exchange refuses them at Connect.
  struct Text {
    const char* key;
    bool overridden;
    bool isAddress;
  };
  const Text texts[] = {{"ZevIP", options.ip.has_value(), true},
                        {"Subnet", options.mask.has_value(), false},
                        {"Gateway", options.gateway.has_value(), false},
                        {"HostIP", options.host.has_value(), false}};
  for (const Text& t : texts) {
    std::string text;
    if (t.overridden || !store.ReadString(kSettingsSection, t.key, text)) continue;
    // Length is counted in characters, not bytes, and is checked first. A text that is too long
    // gets only this reason, and only ZevIP is also parsed as an address.
    if (CharacterCount(text) > kAddressFieldChars) {
      refuse(kSettingsSection, t.key, text,
             "longer than " + std::to_string(kAddressFieldChars) + " characters; Connect will refuse it");
    } else if (t.isAddress && ParseIpAddress(text) == kInvalidIpAddress) {
      refuse(kSettingsSection, t.key, text, "not a valid IP address; Connect will refuse it");
    }
  }

  std::string merge;
  int mergeValue = 0;
  // Only text that does not parse is refused; any number is taken as it is.
  if (!options.mergeRecords && store.ReadString(kSettingsSection, kMergeRecordsEntry, merge) &&
      !ParseProfileInt(merge, mergeValue)) {
    refuse(kSettingsSection, kMergeRecordsEntry, merge, "not a number; 0 (one request per record) is used");
  }

#ifndef _WIN32
  // The window falls back to the COM choice in silence when the remembered
  // device is gone (an adapter unplugged); at a command line that is worth
  // a word.
  std::string remembered;
  std::error_code ec;
  // With the error_code overload, exists does not throw. If the check itself fails, the result is
  // false and the device is reported as gone.
  if (!options.port && store.ReadString(kSettingsSection, kPortDeviceEntry, remembered) && !remembered.empty() &&
      !std::filesystem::exists(std::filesystem::path(remembered), ec)) {
    refuse(kSettingsSection, kPortDeviceEntry, remembered, "no such device now; the ComPort choice is used");
  }
  for (const RefusedPortEntry& e : RefusedPortEntries(store.ReadSection(kPortsSection))) {
    refuse(kPortsSection, e.name, e.device, e.why + "; ignored");
  }
#endif
  return lines;
}

}  // namespace zev::cli
