/*
 * Tests COM-name parsing, the gathering of COM names from a device namespace, and port resolution.
 * The expected devices for Windows and for POSIX are chosen at compile time.
 */
#include "link/port_names.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

TEST(PortNames, EveryComNumberUpTo256) {
  // Each rejected case tests one rule: a number above 256, zero, no digits, a trailing non-digit,
  // more than three digits, a non-COM name behind the prefix, a path, and a sign.
  const std::pair<const char*, int> cases[] = {
      {"COM1", 1},      {"com19", 19},     {"COM20", 20},  {"\\\\.\\COM25", 25}, {"\\\\.\\com256", 256},
      {"COM257", 0},    {"COM0", 0},       {"COM", 0},     {"COM1x", 0},         {"COM0025", 0},
      {"\\\\.\\CNCA0", 0}, {"/dev/ttyS1", 0}, {"COM-1", 0},
  };
  for (const auto& [name, number] : cases) EXPECT_EQ(ComPortNumber(name), number) << name;
  // Index 24 gives COM25, because the index is one below the COM number.
  EXPECT_EQ(PortName(24), "\\\\.\\COM25");
}

TEST(PortNames, ComPortsAmongKeepsComNamesOnceInNumberOrder) {
  // "Global\\COM3" is dropped for its backslash, "com2" and "COM2" merge into one name, and COM257
  // and COM0 fall outside 1..256.
  EXPECT_EQ(ComPortsAmong({"LPT1", "COM10", "NUL", "com2", "COM2", "COM1", "COMX", "COM", "Global\\COM3", "COM0",
                           "COM256", "COM257", "COM25"}),
            (std::vector<std::string>{"COM1", "COM2", "COM10", "COM25", "COM256"}));
  EXPECT_TRUE(ComPortsAmong({}).empty());
}

// The device the JSON record names is the one the channel opens.
TEST(PortNames, ResolvePort) {
  const PortMap map = {{25, "/dev/ttyUSB3"}};
#ifdef _WIN32
  EXPECT_EQ(ResolvePort("COM12", map).device, "\\\\.\\COM12");
  EXPECT_EQ(ResolvePort("com25", map).device, "\\\\.\\COM25");
#else
  EXPECT_EQ(ResolvePort("COM25", map).device, "/dev/ttyUSB3");
  // With an empty map, COM25 falls back to ttyS24. The prefixed COM12 below also falls back,
  // because the map's only entry is for 25.
  EXPECT_EQ(ResolvePort("COM25", {}).device, "/dev/ttyS24");
  EXPECT_EQ(ResolvePort("\\\\.\\COM12", map).device, "/dev/ttyS11");
#endif
  // The name stays as given, for the messages that name the port.
  EXPECT_EQ(ResolvePort("com25", map).name, "com25");
  // A name that is no COM name passes through unchanged as the device.
  EXPECT_EQ(ResolvePort("\\\\.\\CNCA0", map).device, "\\\\.\\CNCA0");
}

}  // namespace
}  // namespace zev
