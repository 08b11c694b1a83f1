#include "link/serial_channel.h"

namespace zev {

std::string JoinGroupAdvice(const std::vector<std::string>& devices, const std::string& group) {
  // Debian and its kin give serial devices to dialout, others to uucp;
  // only a group read from the device itself is named as the device's.
  const std::string join = " (sudo usermod -aG " + (group.empty() ? std::string("dialout") : group) +
                           " $USER), then log in again";
  if (group.empty() || devices.empty()) return "serial ports usually belong to the group dialout: add yourself to it" + join;
  std::string names;
  for (size_t i = 0; i < devices.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == devices.size() ? " and " : ", ") + devices[i];
  }
  return names + (devices.size() == 1 ? " belongs" : " belong") + " to the group " + group + ": add yourself to it" +
         join;
}

}  // namespace zev
