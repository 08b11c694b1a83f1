// zevlink-cli list-ports run by a user outside the serial devices' group:
// the devices are listed all the same, each one this user cannot open
// marked with the reason, and the user is told which group to join: the
// device's own, in the words the port's open failure uses too.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "link/port_names.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::CliResult;
using testing::ScopedEnv;
using testing::RunCli;
using testing::SimProcess;
using testing::TempDir;

constexpr int kNobody = 65534;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The on-board ports the kernel found a UART for, as sysfs tells (nothing
// of the program's own is asked).
std::vector<std::string> OnBoardPortsWithAUart() {
  std::vector<std::string> ports;
  for (const std::string& node : NumberedDeviceNodes("/dev", "ttyS")) {
    std::ifstream type("/sys/class/tty/" + std::filesystem::path(node).filename().string() + "/type");
    int value = 0;
    if (type >> value && value != 0) ports.push_back(node);
  }
  return ports;
}

TEST(ListPortsEndToEnd, AUserOutsideTheGroupSeesEveryDeviceMarkedWithTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a device to a group";
  if (std::system("setpriv --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "setpriv is needed";
  // The group other systems give serial devices, not Debian's dialout: the
  // advice names the group the device has.
  const group* uucp = ::getgrnam("uucp");
  if (uucp == nullptr) GTEST_SKIP() << "needs a group uucp";
  // The simulated box's terminal stands for a serial adapter: root's, open
  // to its group, as udev leaves a ttyUSB.
  SimProcess sim;
  ASSERT_TRUE(sim.Started()) << sim.ErrorOutput();
  ASSERT_EQ(::chown(sim.Port().c_str(), 0, uucp->gr_gid), 0);
  ASSERT_EQ(::chmod(sim.Port().c_str(), 0660), 0);

  // Settings and the wrapper the ordinary user can read.
  TempDir config, scripts;
  ASSERT_EQ(::chmod(config.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(scripts.Path().c_str(), 0755), 0);
  std::filesystem::create_directories(config.File("Quorvex"));
  ASSERT_EQ(::chmod(config.File("Quorvex").c_str(), 0755), 0);
  testing::WriteFile(config.File("Quorvex/zevlink.ini"),
                     "[Ports]\nCOM2=" + sim.Port() + "\nCOM25=/dev/ttyUSB9\nLPT1=/dev/lp0\n");
  ASSERT_EQ(::chmod(config.File("Quorvex/zevlink.ini").c_str(), 0644), 0);
  const std::string wrapper = scripts.File("as-nobody");
  testing::WriteFile(wrapper, "#!/bin/sh\nexec setpriv --reuid=" + std::to_string(kNobody) +
                                  " --regid=" + std::to_string(kNobody) + " --clear-groups '" +
                                  testing::CliExecutable() + "' \"$@\"\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);

  CliResult r;
  {
    ScopedEnv cli("ZEVLINK_CLI", wrapper);
    r = RunCli({"list-ports"}, config.Path());
  }
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("COM2 -> " + sim.Port() + "  [Ports]  -- cannot open: permission denied")) << r.out;
  const std::string advice = sim.Port() +
                             " belongs to the group uucp: add yourself to it (sudo usermod -aG uucp $USER), then log "
                             "in again";
  EXPECT_TRUE(Contains(r.err, "zevlink-cli: " + advice + "\n")) << r.err;
  EXPECT_FALSE(Contains(r.err, "no serial devices found")) << r.err;
  // A COM name above the window's list is one --port takes; the entries
  // neither the window nor --port will use are named.
  EXPECT_TRUE(Contains(r.out, "COM25 -> /dev/ttyUSB9  [Ports]")) << r.out;
  EXPECT_FALSE(Contains(r.out, "COM25 -> /dev/ttyUSB9  [Ports] refused")) << r.out;
  EXPECT_TRUE(r.OutHas("LPT1 -> /dev/lp0  [Ports] refused: not a COM name (COM1, COM2, ...)")) << r.out;
  // Every device of this machine is there, also those the user may not open.
  for (const std::string& port : OnBoardPortsWithAUart()) {
    EXPECT_TRUE(Contains(r.out, "\n" + port + "  ") || r.out.rfind(port + "  ", 0) == 0) << port << "\n" << r.out;
  }
  for (const char* prefix : {"ttyUSB", "ttyACM"}) {
    for (const std::string& node : NumberedDeviceNodes("/dev", prefix)) {
      EXPECT_TRUE(Contains(r.out, node + "  ")) << node << "\n" << r.out;
    }
  }

  // Connecting gives the same advice with the port's failure.
  {
    ScopedEnv cli("ZEVLINK_CLI", wrapper);
    r = RunCli({"-p", "COM2", "--attempts", "1", "connect"}, config.Path());
  }
  EXPECT_EQ(r.exitStatus, 3) << r.err;
  EXPECT_TRUE(Contains(r.err, "permission denied; " + advice)) << r.err;

  // Root may open it: no mark, no advice.
  CliResult root = RunCli({"list-ports"}, config.Path());
  EXPECT_EQ(root.exitStatus, 0) << root.err;
  EXPECT_TRUE(root.OutHas("COM2 -> " + sim.Port() + "  [Ports]")) << root.out;
  EXPECT_FALSE(Contains(root.err, "permission denied")) << root.err;
}

}  // namespace
}  // namespace zev

namespace zev {
namespace {

// A COM name above the window's list is a port like the others: --port
// takes it, [Ports] says where it leads, list-ports names it the same way.
TEST(ListPortsEndToEnd, AComNameAboveTheListConnectsThroughPorts) {
  SimProcess sim;
  ASSERT_TRUE(sim.Started()) << sim.ErrorOutput();
  TempDir config;
  std::filesystem::create_directories(config.File("Quorvex"));
  testing::WriteFile(config.File("Quorvex/zevlink.ini"), "[Ports]\nCOM25=" + sim.Port() + "\n");
  const CliResult listed = RunCli({"list-ports"}, config.Path());
  EXPECT_TRUE(Contains(listed.out, "COM25 -> " + sim.Port() + "  [Ports]")) << listed.out;
  for (const char* port : {"COM25", "\\\\.\\com25"}) {
    const CliResult r = RunCli({"-p", port, "--json", "connect"}, config.Path());
    EXPECT_EQ(r.exitStatus, 0) << port << "\n" << r.err;
    EXPECT_TRUE(Contains(r.out, "\"device\":\"" + sim.Port() + "\"")) << r.out;
  }
}

}  // namespace
}  // namespace zev
