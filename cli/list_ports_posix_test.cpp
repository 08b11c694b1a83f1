/*
 * Builds device trees of empty files and symlinks in a temporary directory and checks
 * ListSerialPorts' lines against them. The checks cover device order, link targets, the COM names
 * that stand for each device, leftover and refused [Ports] entries, and access problems with their
 * group advice. Further tests check that the window's device list is the same enumeration without
 * on-board ports, and when an on-board node counts as present.
 */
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
  // The nodes are created out of order, ttyUSB10 before ttyUSB2. ttyUSBx, tty0 and null are
  // expected to appear in no listing line.
  for (const char* node : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyS12", "ttyUSBx", "tty0",
                           "null"}) {
    std::ofstream(root / node) << "";
  }
  fs::create_directories(root / "serial" / "by-id");
  fs::create_symlink("../../ttyUSB2", root / "serial" / "by-id" / "usb-FTDI_ZEV_A1-if00-port0");
  // A by-id link to a node that does not exist is still listed, with "(dangling)" as its target.
  fs::create_symlink("../../gone", root / "serial" / "by-id" / "usb-old");
  // The sockets' names come after the adapters'.
  fs::create_directories(root / "serial" / "by-path");
  // The by-path links are made in the opposite order to the one the expected lines list them in.
  fs::create_symlink("../../ttyUSB10", root / "serial" / "by-path" / "pci-0000:00:14.0-usb-0:2:1.0-port0");
  fs::create_symlink("../../ttyUSB2", root / "serial" / "by-path" / "pci-0000:00:14.0-usb-0:1:1.0-port0");

  const std::string r = root.string();
  PortScan scan;
  scan.devRoot = r;
  // ttyS0 is reported as having no UART, so it is left out and no line carries its default COM1.
  scan.onBoardPresent = [&](const std::string& path) { return path != r + "/ttyS0"; };
  // COM3 goes to the adapter by its by-id name, so both names of it show
  // COM3, and ttyS2 (COM3's default) is left to COM5; COM2 is sent away
  // from its default ttyS1, which is then no one's.
  scan.portMap = {{3, r + "/serial/by-id/usb-FTDI_ZEV_A1-if00-port0"}, {1, "/dev/pts/4"}, {2, r + "/ttyACM0"},
                  {5, r + "/ttyS2"}};
  // Refused entries come last, in the order given; an empty device is shown as "".
  scan.refused = {{"LPT1", "/dev/lp0", "not a COM name (COM1, COM2, ...)"}, {"COM7", "", "names no device"}};

  // Both names of ttyUSB2 show COM3 because devices are compared by canonical path. ttyS12 gets
  // COM13 by default because [Ports] has no entry 13. /dev/pts/4 is under no listed device, so it
  // is shown on its own.
  std::vector<std::string> expected = {
      r + "/ttyUSB2  COM3 [Ports]",
      r + "/ttyUSB10  (no COM name)",
      r + "/ttyACM0  COM2 [Ports]",
      r + "/serial/by-id/usb-FTDI_ZEV_A1-if00-port0 -> " + fs::canonical(root / "ttyUSB2").string() +
          "  COM3 [Ports]",
      r + "/serial/by-id/usb-old -> (dangling)  (no COM name)",
      r + "/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0 -> " + fs::canonical(root / "ttyUSB2").string() +
          "  COM3 [Ports]",
      r + "/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0 -> " + fs::canonical(root / "ttyUSB10").string() +
          "  (no COM name)",
      r + "/ttyS1  (no COM name)",
      r + "/ttyS2  COM5 [Ports]",
      r + "/ttyS12  COM13",
      "COM1 -> /dev/pts/4  [Ports]",
      "LPT1 -> /dev/lp0  [Ports] refused: not a COM name (COM1, COM2, ...)",
      "COM7 -> \"\"  [Ports] refused: names no device",
  };
  const PortListing listing = ListSerialPorts(scan);
  EXPECT_EQ(listing.lines, expected);
  // With no access function every device counts as openable, so there is no mark and no advice.
  EXPECT_TRUE(listing.advice.empty());
}

// A user outside the devices' group sees them all the same, each marked
// with the reason, and is told what to do once per group.
TEST(ListPorts, DevicesThisUserCannotOpenAreListedWithTheReason) {
  testing::TempDir dev;
  const std::string r = dev.Path();
  for (const char* node : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0"}) std::ofstream(r + "/" + node) << "";
  PortScan scan;
  scan.devRoot = r;
  scan.onBoardPresent = [](const std::string&) { return true; };
  scan.portMap = {{4, "/dev/pts/9"}};
  // An empty PortAccess means openable. A device in use is marked but produces no advice, since
  // only "permission denied" gathers devices by group.
  scan.access = [&](const std::string& path) -> PortAccess {
    if (path == r + "/ttyUSB1") return {"in use by another program (process 42, minicom)", ""};
    if (path == r + "/ttyACM0") return {"permission denied", ""};
    if (path == "/dev/pts/9") return {"permission denied", "tty"};
    if (path == r + "/ttyUSB0") return {};
    return {"permission denied", "dialout"};
  };
  const std::vector<std::string> expected = {
      r + "/ttyUSB0  (no COM name)",
      r + "/ttyUSB1  (no COM name)  -- cannot open: in use by another program (process 42, minicom)",
      r + "/ttyACM0  (no COM name)  -- cannot open: permission denied",
      r + "/ttyS0  COM1  -- cannot open: permission denied",
      "COM4 -> /dev/pts/9  [Ports]  -- cannot open: permission denied",
  };
  const PortListing listing = ListSerialPorts(scan);
  EXPECT_EQ(listing.lines, expected);
  // Advice comes one line per group in the order of group name: the devices with no group ("")
  // first, then dialout, then tty.
  const std::vector<std::string> advice = {
      "serial ports usually belong to the group dialout: add yourself to it (sudo usermod -aG dialout $USER), then "
      "log in again",
      r + "/ttyS0 belongs to the group dialout: add yourself to it (sudo usermod -aG dialout $USER), then log in again",
      "/dev/pts/9 belongs to the group tty: add yourself to it (sudo usermod -aG tty $USER), then log in again",
  };
  EXPECT_EQ(listing.advice, advice);
}

TEST(ListPorts, NothingThereListsNothing) {
  testing::TempDir dev;
  PortScan scan;
  scan.devRoot = dev.Path();
  // An empty directory and one that does not exist both give no lines rather than an error.
  EXPECT_TRUE(ListSerialPorts(scan).lines.empty());
  scan.devRoot = dev.File("no-such-dir");
  EXPECT_TRUE(ListSerialPorts(scan).lines.empty());
}

// The window's port list and list-ports come from one enumeration: the
// window's is the same devices in the same order, without the on-board
// ports that COM1..COM19 stand for.
TEST(ListPorts, TheWindowsDeviceListIsTheEnumerationWithoutOnBoardPorts) {
  testing::TempDir dev;
  const std::string r = dev.Path();
  for (const char* node : {"ttyS0", "ttyACM1", "ttyUSB3", "ttyUSB0"}) std::ofstream(r + "/" + node) << "";
  fs::create_directories(r + "/serial/by-id");
  fs::create_symlink("../../ttyUSB3", r + "/serial/by-id/usb-B");
  fs::create_symlink("../../ttyUSB0", r + "/serial/by-id/usb-A");
  fs::create_directories(r + "/serial/by-path");
  fs::create_symlink("../../ttyUSB3", r + "/serial/by-path/pci-usb-0:1");
  const std::vector<std::string> window = {r + "/ttyUSB0",           r + "/ttyUSB3",           r + "/ttyACM1",
                                           r + "/serial/by-id/usb-A", r + "/serial/by-id/usb-B", r + "/serial/by-path/pci-usb-0:1"};
  EXPECT_EQ(ListPortDevices(r), window);
  std::vector<std::string> all;
  // With every on-board node counted as present, the full enumeration is the window's list
  // followed by ttyS0.
  for (const SerialDevice& d : EnumerateSerialDevices(r, [](const std::string&) { return true; })) {
    all.push_back(d.path);
  }
  std::vector<std::string> expected = window;
  expected.push_back(r + "/ttyS0");
  EXPECT_EQ(all, expected);
}

TEST(ListPorts, AnOnBoardNodeCountsWhenATerminalIsBehindIt) {
  testing::TempDir dir;
  std::ofstream(dir.File("plain")) << "x";
  EXPECT_FALSE(OnBoardPortPresent(dir.File("plain")));
  EXPECT_FALSE(OnBoardPortPresent(dir.File("missing")));
  // A terminal from the simulator counts as present, where a plain file and a missing path above
  // do not.
  testing::SimProcess sim;
  ASSERT_TRUE(sim.Started());
  EXPECT_TRUE(OnBoardPortPresent(sim.Port()));
}

}  // namespace
}  // namespace zev::cli
