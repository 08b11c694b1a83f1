/*
 * Checks JoinGroupAdvice against a table of device lists and group names, comparing each whole
 * advice sentence, including the usermod command it suggests.
 */
#include <gtest/gtest.h>

#include "link/serial_channel.h"

namespace zev {
namespace {

// The three cases trace each branch: one device takes "belongs", three devices are joined by a
// comma and a final "and" and take "belong", and an empty group falls back to the dialout wording
// even though a device is named.
TEST(JoinGroupAdvice, NamesTheDevicesAndTheirGroupElseTheUsualOne) {
  const struct {
    std::vector<std::string> devices;
    std::string group, advice;
  } cases[] = {
      {{"/dev/ttyUSB0"}, "uucp",
       "/dev/ttyUSB0 belongs to the group uucp: add yourself to it (sudo usermod -aG uucp $USER), then log in again"},
      {{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"}, "dialout",
       "/dev/ttyUSB0, /dev/ttyUSB1 and /dev/ttyACM0 belong to the group dialout: add yourself to it (sudo usermod "
       "-aG dialout $USER), then log in again"},
      {{"/dev/ttyUSB0"}, "",
       "serial ports usually belong to the group dialout: add yourself to it (sudo usermod -aG dialout $USER), then "
       "log in again"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinGroupAdvice(c.devices, c.group), c.advice);
}

}  // namespace
}  // namespace zev
