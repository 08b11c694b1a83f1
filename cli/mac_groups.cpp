#include "cli/mac_groups.h"

#include <cstdio>
#include <map>
#include <set>

#include "setup/setup_record.h"

namespace zev::cli {

namespace {

// The MAC address as Transmit writes it into the box's setup record, which
// is what the network sees: MacText shows the serial's characters as they
// are, while the record packs them two to a byte, so that "A0" and "10" give
// one byte. "" when no address can be made.
std::string MacGiven(const std::string& serial) {
  SetupRecord record{};
  if (PutSetupRecordMac(serial, record) != kOk) return {};
  std::string text;
  for (size_t i = 0; i < 6; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(record[i]));
    text += hex;
  }
  return text;
}

}  // namespace

std::vector<MacGroup> SharedMacGroups(const std::vector<std::string>& serials) {
  std::vector<MacGroup> groups;
  std::map<std::string, size_t> byMac;  // into groups
  std::set<std::string> seen;
  for (const std::string& serial : serials) {
    if (!seen.insert(serial).second) continue;
    const std::string mac = MacGiven(serial);
    if (mac.empty()) continue;
    const auto [it, fresh] = byMac.emplace(mac, groups.size());
    if (fresh) groups.push_back({mac, {}});
    groups[it->second].serials.push_back(serial);
  }
  std::vector<MacGroup> shared;
  for (MacGroup& g : groups) {
    if (g.serials.size() > 1) shared.push_back(std::move(g));
  }
  return shared;
}

std::string SharedMacText(const MacGroup& group, const std::vector<std::string>& where) {
  std::vector<std::string> named;
  for (size_t i = 0; i < group.serials.size(); ++i) {
    named.push_back(group.serials[i] + (i < where.size() ? where[i] : std::string()));
  }
  return "serials " + SentenceList(named) + " give one MAC address " + group.mac +
         " (made from a serial number's first six characters): on one network these boxes disturb each other";
}

std::string SentenceList(const std::vector<std::string>& items) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace zev::cli
