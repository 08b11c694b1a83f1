#include "cli/list_ports.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace zev::cli {

namespace fs = std::filesystem;

namespace {

// The same node under two names (a by-id link and its ttyUSB) is one device.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  fs::path c = fs::canonical(path, ec);
  return ec ? path : c.string();
}

// Which COM names stand for `device`: those [Ports] maps to it, and the
// one whose default node it is (ttyS{n-1}) unless [Ports] sends that COM
// name elsewhere.
std::string ComNamesFor(const std::string& device, const PortScan& scan) {
  const std::string target = Canonical(device);
  std::string names;
  auto add = [&](const std::string& name) { names += (names.empty() ? "" : ", ") + name; };
  for (const auto& [n, mapped] : scan.portMap) {
    if (Canonical(mapped) == target) add(ComName(n) + " [Ports]");
  }
  for (int n = 1; n <= kHighestComPort; ++n) {
    if (scan.portMap.count(n) == 0 && Canonical((fs::path(scan.devRoot) / ("ttyS" + std::to_string(n - 1))).string()) == target) {
      add(ComName(n));
    }
  }
  return names.empty() ? "(no COM name)" : names;
}

}  // namespace

PortListing ListSerialPorts(const PortScan& scan) {
  PortListing listing;
  // The devices marked "permission denied" by the group that would let
  // this user open them ("" when the device's permissions do not say).
  std::map<std::string, std::vector<std::string>> groups;
  auto withAccess = [&](const std::string& device, std::string line) {
    if (!scan.access) return line;
    const PortAccess access = scan.access(device);
    if (access.problem.empty()) return line;
    if (access.problem == "permission denied") groups[access.group].push_back(device);
    return line + "  -- cannot open: " + access.problem;
  };
  // Devices listed, by what they are, so that the [Ports] entries left
  // over (a device that is not there, a pty) can be shown after them.
  std::vector<std::string> shown;
  for (const SerialDevice& device : EnumerateSerialDevices(scan.devRoot, scan.onBoardPresent)) {
    std::string text = device.path;
    if (device.kind == SerialDevice::Kind::kById || device.kind == SerialDevice::Kind::kByPath) {
      std::error_code ec;
      const fs::path target = fs::canonical(device.path, ec);
      text += " -> " + (ec ? std::string("(dangling)") : target.string());
    }
    shown.push_back(Canonical(device.path));
    listing.lines.push_back(withAccess(device.path, text + "  " + ComNamesFor(device.path, scan)));
  }
  for (const auto& [n, device] : scan.portMap) {
    if (std::find(shown.begin(), shown.end(), Canonical(device)) != shown.end()) continue;
    listing.lines.push_back(withAccess(device, ComName(n) + " -> " + device + "  [Ports]"));
  }
  for (const RefusedPortEntry& e : scan.refused) {
    listing.lines.push_back(e.name + " -> " + (e.device.empty() ? "\"\"" : e.device) + "  [Ports] refused: " + e.why);
  }
  for (const auto& [group, devices] : groups) listing.advice.push_back(JoinGroupAdvice(devices, group));
  return listing;
}

}  // namespace zev::cli
