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

// Names of `dir` starting with `prefix` followed by digits only, in number order.
std::vector<std::string> NumberedNodes(const fs::path& dir, const std::string& prefix) {
  std::vector<std::pair<unsigned long, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string digits = name.substr(prefix.size());
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    found.emplace_back(std::stoul(digits), name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back((dir / f.second).string());
  return out;
}

}  // namespace

std::vector<std::string> ListSerialPorts(const PortScan& scan) {
  std::vector<std::string> lines;
  const fs::path root(scan.devRoot);
  std::error_code ec;

  std::vector<std::pair<std::string, std::string>> byId;
  for (fs::directory_iterator it(root / "serial" / "by-id", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    fs::path target = fs::canonical(it->path(), ec2);
    byId.emplace_back(it->path().string(), ec2 ? std::string("(dangling)") : target.string());
  }
  std::sort(byId.begin(), byId.end());
  for (const auto& [name, target] : byId) lines.push_back(name + " -> " + target);

  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    for (auto& node : NumberedNodes(root, prefix)) lines.push_back(node);
  }
  for (auto& node : NumberedNodes(root, "ttyS")) {
    if (scan.answers && scan.answers(node)) lines.push_back(node);
  }
  for (const auto& [n, device] : scan.portMap) {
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
