/*
 * Turns COM names into numbers and back, and maps them to POSIX device paths. WithoutDevicePrefix
 * strips the "\\.\" form, so LooksLikeComName and ComPortNumber accept both spellings.
 * ComPortNumber builds on LooksLikeComName, and ComPortsAmong and ResolvePortDevice build on
 * ComPortNumber. The device root is process-wide state, set by SetDeviceRoot and read by
 * DeviceRoot.
 */
#include "link/port_names.h"
#include "link/port_names_testing.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "text/ascii.h"

namespace zev {

namespace {

// SetDeviceRoot turns an empty root back into "/dev", so these functions never leave it empty.
std::string g_deviceRoot = "/dev";

// The text after a "\\.\" device-namespace prefix, if there is one.
std::string_view WithoutDevicePrefix(const std::string& name) {
  std::string_view s = name;
  if (s.substr(0, 4) == "\\\\.\\") s.remove_prefix(4);
  return s;
}

}  // namespace

std::string ComName(int number) { return "COM" + std::to_string(number); }

std::string PortName(int portIndex) { return "\\\\.\\" + ComName(portIndex + 1); }

bool LooksLikeComName(const std::string& name) {
  const std::string_view s = WithoutDevicePrefix(name);
  if (s.size() < 4 || !EqualsIgnoringAsciiCase(s.substr(0, 3), "COM")) return false;
  return s.find_first_not_of("0123456789", 3) == std::string_view::npos;
}

int ComPortNumber(const std::string& name) {
  if (!LooksLikeComName(name)) return 0;
  const std::string_view digits = WithoutDevicePrefix(name).substr(3);
  // More than three digits is refused before the loop, so n stays small and "COM0025" gives 0
  // rather than 25.
  if (digits.size() > 3) return 0;
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n >= 1 && n <= 256 ? n : 0;
}

std::vector<std::string> ComPortsAmong(const std::vector<std::string>& deviceNames) {
  std::vector<int> numbers;
  for (const std::string& name : deviceNames) {
    // Any name holding a backslash, such as "Global\COM3", is left out, and so is the "\\.\COMn"
    // form.
    if (name.find('\\') != std::string::npos) continue;
    if (const int n = ComPortNumber(name); n > 0) numbers.push_back(n);
  }
  std::sort(numbers.begin(), numbers.end());
  // Sorting and then unique merge names that differ only by case: "com2" and "COM2" both become 2
  // and yield a single "COM2".
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<std::string> out;
  for (int n : numbers) out.push_back(ComName(n));
  return out;
}

void SetDeviceRoot(std::string root) { g_deviceRoot = root.empty() ? std::string("/dev") : std::move(root); }
const std::string& DeviceRoot() { return g_deviceRoot; }

std::string ResolvePortDevice(const std::string& portName, const PortMap& map) {
  int n = ComPortNumber(portName);
  if (n == 0) return portName;
  if (auto it = map.find(n); it != map.end() && !it->second.empty()) return it->second;
  // A COM number with no entry in the map, or with an empty one, falls back to ttyS{n-1}: COM25
  // gives /dev/ttyS24.
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace zev
