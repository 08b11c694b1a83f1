#include "link/port_names.h"

namespace zev {

// The COM names are Windows' own device names; there is nothing to add.
std::vector<SerialDevice> EnumerateSerialDevices(const std::string&, const std::function<bool(const std::string&)>&) {
  return {};
}
std::vector<std::string> ListPortDevices(const std::string&) { return {}; }
bool OnBoardPortPresent(const std::string&) { return false; }
std::vector<std::string> NumberedDeviceNodes(const std::string&, const std::string&) { return {}; }

}  // namespace zev
