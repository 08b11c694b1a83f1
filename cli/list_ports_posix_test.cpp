#include "cli/list_ports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/sim_process.h"

namespace zev::cli {
namespace {

namespace fs = std::filesystem;

TEST(ListPorts, EachDeviceWithTheComNamesThatStandForIt) {
  testing::TempDir dev;
  fs::path root = dev.Path();
  for (const char* node : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS12", "ttyUSBx", "tty0",
                           "null"}) {
    std::ofstream(root / node) << "";
  }
  fs::create_directories(root / "serial" / "by-id");
  fs::create_symlink("../../ttyUSB2", root / "serial" / "by-id" / "usb-FTDI_ZEV_A1-if00-port0");
  fs::create_symlink("../../gone", root / "serial" / "by-id" / "usb-old");

  const std::string r = root.string();
  PortScan scan;
  scan.devRoot = r;
  scan.answers = [&](const std::string& path) { return path != r + "/ttyS0"; };
  // COM3 goes to the adapter by its by-id name, so both names of it show
  // COM3, and ttyS2 (COM3's default) is left to COM5; COM2 is sent away
  // from its default ttyS1, which is then no one's.
  scan.portMap = {{3, r + "/serial/by-id/usb-FTDI_ZEV_A1-if00-port0"}, {1, "/dev/pts/4"}, {2, r + "/ttyACM0"},
                  {5, r + "/ttyS2"}};

  std::vector<std::string> expected = {
      r + "/serial/by-id/usb-FTDI_ZEV_A1-if00-port0 -> " + fs::canonical(root / "ttyUSB2").string() +
          "  COM3 [Ports]",
      r + "/serial/by-id/usb-old -> (dangling)  (no COM name)",
      r + "/ttyUSB2  COM3 [Ports]",
      r + "/ttyUSB10  (no COM name)",
      r + "/ttyACM0  COM2 [Ports]",
      r + "/ttyS1  (no COM name)",
      r + "/ttyS2  COM5 [Ports]",
      r + "/ttyS12  COM13",
      "COM1 -> /dev/pts/4  [Ports]",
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
