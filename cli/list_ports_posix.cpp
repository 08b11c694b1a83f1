#include "cli/list_ports.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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
  for (int n = 1; n <= kListedComPorts; ++n) {
    if (scan.portMap.count(n) == 0 && Canonical((fs::path(scan.devRoot) / ("ttyS" + std::to_string(n - 1))).string()) == target) {
      add(ComName(n));
    }
  }
  return names.empty() ? "(no COM name)" : names;
}

}  // namespace

std::vector<std::string> ListSerialPorts(const PortScan& scan) {
  std::vector<std::string> lines;
  const fs::path root(scan.devRoot);
  std::error_code ec;
  // Devices listed, by what they are, so that the [Ports] entries left
  // over (a device that is not there, a pty) can be shown after them.
  std::vector<std::string> shown;
  auto show = [&](const std::string& device, const std::string& text) {
    shown.push_back(Canonical(device));
    lines.push_back(text + "  " + ComNamesFor(device, scan));
  };

  std::vector<std::pair<std::string, std::string>> byId;
  for (fs::directory_iterator it(root / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    fs::path target = fs::canonical(it->path(), ec2);
    byId.emplace_back(it->path().string(), ec2 ? std::string("(dangling)") : target.string());
  }
  std::sort(byId.begin(), byId.end());
  for (const auto& [name, target] : byId) show(name, name + " -> " + target);

  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    for (auto& node : NumberedDeviceNodes(scan.devRoot, prefix)) show(node, node);
  }
  for (auto& node : NumberedDeviceNodes(scan.devRoot, "ttyS")) {
    if (scan.answers && scan.answers(node)) show(node, node);
  }
  for (const auto& [n, device] : scan.portMap) {
    if (std::find(shown.begin(), shown.end(), Canonical(device)) != shown.end()) continue;
    lines.push_back(ComName(n) + " -> " + device + "  [Ports]");
  }
  return lines;
}

bool TerminalAnswers(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  termios t{};
  bool ok = ::tcgetattr(fd, &t) == 0;
  ::close(fd);
  return ok;
}

}  // namespace zev::cli
