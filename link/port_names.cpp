#include <chrono>
#include <cstdio>
#include <thread>

#include "link/serial_channel.h"
#include "text/ascii.h"

namespace zev {

namespace {
uint32_t g_tickOffset = 0;
PortMap g_portMap;
}  // namespace

uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms)) + g_tickOffset;
}

void SetTickCountOffsetForTesting(uint32_t offset) { g_tickOffset = offset; }

void SleepPause(uint32_t milliseconds) {
  uint32_t start = TickCount();
  while (true) {
    uint32_t elapsed = TickCount() - start;
    if (elapsed >= milliseconds) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds - elapsed));
  }
}

std::string PortName(int portIndex) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "\\\\.\\COM%i", portIndex + 1);
  return buf;
}

uint32_t LineSpeedForIndex(int speedIndex) {
  static const uint32_t kSpeeds[5] = {9600, 19200, 38400, 57600, 115200};
  if (speedIndex < 0 || speedIndex > 4) return 9600;
  return kSpeeds[speedIndex];
}

void SetPortMap(PortMap map) { g_portMap = std::move(map); }
const PortMap& CurrentPortMap() { return g_portMap; }

int ComPortNumber(const std::string& name) {
  std::string s = name;
  if (s.rfind("\\\\.\\", 0) == 0) s = s.substr(4);
  if (s.size() < 4 || s.size() > 6) return 0;
  if (!EqualsIgnoringAsciiCase(std::string_view(s).substr(0, 3), "COM")) return 0;
  int n = 0;
  for (size_t i = 3; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    n = n * 10 + (s[i] - '0');
  }
  return n >= 1 && n <= 256 ? n : 0;
}

std::string ResolvePortDevice(const std::string& portName, const PortMap& map) {
  int n = ComPortNumber(portName);
  if (n == 0) return portName;
  if (auto it = map.find(n); it != map.end() && !it->second.empty()) return it->second;
  return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace zev
