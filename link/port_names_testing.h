#pragma once
// What tests may change of where the port list looks for devices
// (link/port_names.h); only tests include this.

#include <string>

namespace zev {

// Puts a tree of the test's own in the place of "/dev" for DeviceRoot();
// an empty `root` restores "/dev".
void SetDeviceRoot(std::string root);

}  // namespace zev
