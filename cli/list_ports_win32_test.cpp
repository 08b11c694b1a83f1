#include "cli/list_ports.h"

#include <gtest/gtest.h>

namespace zev::cli {
namespace {

TEST(ComPortsAmong, KeepsComNamesOnceInNumberOrder) {
  EXPECT_EQ(ComPortsAmong({"LPT1", "COM10", "NUL", "com2", "COM2", "COM1", "COMX", "COM", "Global\\COM3", "COM0"}),
            (std::vector<std::string>{"COM1", "COM2", "COM10"}));
  EXPECT_TRUE(ComPortsAmong({}).empty());
}

TEST(ListSerialPorts, ListsOnlyComNames) {
  for (const std::string& line : ListSerialPorts({}).lines) {
    EXPECT_EQ(line.rfind("COM", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace zev::cli
