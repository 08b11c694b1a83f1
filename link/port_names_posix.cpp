/*
 * Lists the serial device nodes of a POSIX device tree and tells whether an on-board UART node is
 * real. NumberedDeviceNodes orders numbered nodes by their number. EnumerateSerialDevices gathers
 * the USB nodes, then the by-id and by-path links, then the on-board nodes that pass the caller's
 * check. ListPortDevices flattens that list to paths without any on-board check, and ResolvePort
 * pairs the given name with the device that ResolvePortDevice picks.
 */
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "link/port_names.h"

namespace zev {

namespace fs = std::filesystem;

std::vector<std::string> NumberedDeviceNodes(const std::string& dir, const std::string& prefix) {
  std::vector<std::pair<unsigned long, std::string>> found;
  std::error_code ec;
  // An error opening or advancing the iterator ends the scan quietly, so a missing directory
  // yields an empty list.
  for (fs::directory_iterator it(fs::path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // At least one character must follow the prefix, so a bare "ttyUSB" is skipped.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string digits = name.substr(prefix.size());
    // Six digits keep the number inside an unsigned long on every system.
    if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    found.emplace_back(std::stoul(digits), it->path().string());
  }
  // The pairs sort by number first, so ttyUSB2 comes before ttyUSB10. The path only breaks ties,
  // as between "ttyUSB02" and "ttyUSB2".
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::vector<SerialDevice> EnumerateSerialDevices(const std::string& devRoot,
                                                 const std::function<bool(const std::string& path)>& onBoardPresent) {
  std::vector<SerialDevice> devices;
  for (const auto& [prefix, kind] : {std::pair{"ttyUSB", SerialDevice::Kind::kUsbSerial},
                                     std::pair{"ttyACM", SerialDevice::Kind::kUsbModem}}) {
    for (auto& node : NumberedDeviceNodes(devRoot, prefix)) devices.push_back({kind, std::move(node)});
  }
  for (const auto& [folder, kind] : {std::pair{"by-id", SerialDevice::Kind::kById},
                                     std::pair{"by-path", SerialDevice::Kind::kByPath}}) {
    std::vector<std::string> links;
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(devRoot) / "serial" / folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      links.push_back(it->path().string());
    }
    // Links sort in plain string order, not by any number in their names.
    std::sort(links.begin(), links.end());
    for (auto& link : links) devices.push_back({kind, std::move(link)});
  }
  // With no check given, every ttyS node is left out rather than listed.
  if (onBoardPresent) {
    for (auto& node : NumberedDeviceNodes(devRoot, "ttyS")) {
      if (onBoardPresent(node)) devices.push_back({SerialDevice::Kind::kOnBoard, std::move(node)});
    }
  }
  return devices;
}

std::vector<std::string> ListPortDevices(const std::string& devRoot) {
  std::vector<std::string> paths;
  // No on-board check is passed, so ttyS nodes never appear here.
  for (auto& device : EnumerateSerialDevices(devRoot)) paths.push_back(std::move(device.path));
  return paths;
}

bool OnBoardPortPresent(const std::string& path) {
  // The serial core's port type: 0 (PORT_UNKNOWN) when no UART was found.
  std::ifstream type("/sys/class/tty/" + fs::path(path).filename().string() + "/type");
  int value = 0;
  // A readable type file decides on its own. The node is opened only when that file is missing or
  // holds no number.
  if (type >> value) return value != 0;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A refused permission counts as present. Any other failure to open, such as a missing node,
  // counts as absent.
  if (fd < 0) return errno == EACCES || errno == EPERM;
  termios t{};
  // tcgetattr succeeds only on a terminal, so a node that opens but is no tty counts as absent.
  const bool answers = ::tcgetattr(fd, &t) == 0;
  ::close(fd);
  return answers;
}

}  // namespace zev

namespace zev {

ResolvedPort ResolvePort(const std::string& portName, const PortMap& map) {
  return {portName, ResolvePortDevice(portName, map)};
}

// Only Windows has a device namespace of COM names.
std::vector<std::string> DosDeviceNames() { return {}; }

}  // namespace zev
