#include "link/port_names.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

TEST(PortNames, EveryComNumberUpTo256) {
  const std::pair<const char*, int> cases[] = {
      {"COM1", 1},      {"com19", 19},     {"COM20", 20},  {"\\\\.\\COM25", 25}, {"\\\\.\\com256", 256},
      {"COM257", 0},    {"COM0", 0},       {"COM", 0},     {"COM1x", 0},         {"COM0025", 0},
      {"\\\\.\\CNCA0", 0}, {"/dev/ttyS1", 0}, {"COM-1", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(ComPortNumber(name), number) << name;
  EXPECT_EQ(PortName(24), "\\\\.\\COM25");
}

TEST(PortNames, ComPortsAmongKeepsComNamesOnceInNumberOrder) {
  EXPECT_EQ(ComPortsAmong({"LPT1", "COM10", "NUL", "com2", "COM2", "COM1", "COMX", "COM", "Global\\COM3", "COM0",
                           "COM256", "COM257", "COM25"}),
            (std::vector<std::string>{"COM1", "COM2", "COM10", "COM25", "COM256"}));
  EXPECT_TRUE(ComPortsAmong({}).empty());
}

// The device the JSON record names is the one the channel opens.
TEST(PortNames, DeviceOpenedFor) {
#ifdef _WIN32
  EXPECT_EQ(DeviceOpenedFor("COM12"), "\\\\.\\COM12");
  EXPECT_EQ(DeviceOpenedFor("com25"), "\\\\.\\COM25");
#else
  SetPortMap({{25, "/dev/ttyUSB3"}});
  EXPECT_EQ(DeviceOpenedFor("COM25"), "/dev/ttyUSB3");
  EXPECT_EQ(DeviceOpenedFor("\\\\.\\COM12"), "/dev/ttyS11");
  SetPortMap({});
#endif
  EXPECT_EQ(DeviceOpenedFor("\\\\.\\CNCA0"), "\\\\.\\CNCA0");
}

}  // namespace
}  // namespace zev
