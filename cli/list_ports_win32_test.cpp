#include "cli/list_ports.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zev::cli {
namespace {

// list-ports, the window's entries above COM19 and --port name the same
// ports.
TEST(ListSerialPorts, ListsComNamesAsTheWindowOffersThem) {
  const std::vector<std::string> lines = ListSerialPorts({}).lines;
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("COM", 0), 0u) << line;
  for (const std::string& device : ListPortDevices(DeviceRoot())) {
    EXPECT_GT(ComPortNumber(device), kListedComPorts) << device;
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line == device || line.rfind(device + " -> ", 0) == 0; }))
        << device;
  }
}

}  // namespace
}  // namespace zev::cli
