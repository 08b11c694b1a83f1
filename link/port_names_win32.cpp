#include "link/port_names.h"

namespace zev {

// The COM names are Windows' own device names; there is nothing to add.
std::vector<std::string> ListPortDevices(const std::string&) { return {}; }
std::vector<std::string> NumberedDeviceNodes(const std::string&, const std::string&) { return {}; }

}  // namespace zev
