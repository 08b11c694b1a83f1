#include "cli/list_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/sim_process.h"

namespace zev::cli {
namespace {

namespace fs = std::filesystem;

TEST(ListPorts, ByIdTargetsNumberOrderAnsweringUartsAndTheComMap) {
  testing::TempDir dev;
  fs::path root = dev.Path();
  for (const char* node : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS12", "ttyUSBx", "tty0", "null"}) {
    std::ofstream(root / node) << "";
  }
  fs::create_directories(root / "serial" / "by-id");
  fs::create_symlink("../../ttyUSB2", root / "serial" / "by-id" / "usb-FTDI_ZEV_A1-if00-port0");
  fs::create_symlink("../../gone", root / "serial" / "by-id" / "usb-old");

  PortScan scan;
  scan.devRoot = root.string();
  scan.answers = [&](const std::string& path) { return path == (root / "ttyS1").string() || path == (root / "ttyS12").string(); };
  scan.portMap = {{3, "/dev/ttyUSB0"}, {1, "/dev/pts/4"}};

  const std::string r = root.string();
  std::vector<std::string> expected = {
      r + "/serial/by-id/usb-FTDI_ZEV_A1-if00-port0 -> " + fs::canonical(root / "ttyUSB2").string(),
      r + "/serial/by-id/usb-old -> (dangling)",
      r + "/ttyUSB2",
      r + "/ttyUSB10",
      r + "/ttyACM0",
      r + "/ttyS1",
      r + "/ttyS12",
      "COM1 -> /dev/pts/4  [Ports]",
      "COM3 -> /dev/ttyUSB0  [Ports]",
  };
  EXPECT_EQ(ListSerialPorts(scan), expected);
}

TEST(ListPorts, NothingThereListsNothing) {
  testing::TempDir dev;
  PortScan scan;
  scan.devRoot = dev.Path();
  EXPECT_TRUE(ListSerialPorts(scan).empty());
  scan.devRoot = dev.File("no-such-dir");
  EXPECT_TRUE(ListSerialPorts(scan).empty());
}

TEST(ListPorts, OnlyATerminalAnswers) {
  testing::TempDir dir;
  std::ofstream(dir.File("plain")) << "x";
  EXPECT_FALSE(TerminalAnswers(dir.File("plain")));
  EXPECT_FALSE(TerminalAnswers(dir.File("missing")));
  testing::SimProcess sim;
  ASSERT_TRUE(sim.Started());
  EXPECT_TRUE(TerminalAnswers(sim.Port()));
}

}  // namespace
}  // namespace zev::cli
