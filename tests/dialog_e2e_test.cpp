// The main dialog's commands over the real wire: clicked on the headless
// backend against zev5-sim on a pseudo-terminal, the box read back from its
// state file afterwards. The same scripts, and the rest of the commands,
// run in-process on virtual time in app/dialog_commands_test.cpp.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/zevsetup_dlg.h"
#include "gui/framework/framework_state.h"
#include "link/loader_link.h"
#include "link/serial_channel.h"
#include "sim/device.h"
#include "sim/state_file.h"
#include "tests/support/dialog_fixture.h"
#include "tests/support/scripted_backend.h"
#include "tests/support/sim_process.h"

namespace zev::testing {
namespace {

using zev5sim::Device;

// One run of the dialog against one zev5-sim process.
class Session {
 public:
  explicit Session(const Device& box) {
    statePath = dir.File("box.state");
    std::string error;
    EXPECT_TRUE(zev5sim::SaveState(statePath, box, error)) << error;
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--speed", "115200", "--state", statePath});
    EXPECT_TRUE(sim->Started());
    FillDialog(dlg);
    dlg.m_PortMap = {{1, sim->Port()}};
  }

  void Run() { RunDialog(dlg, ui); }

  // Stops the box (it saves its state on the way out) and loads it.
  Device StoppedBox() {
    EXPECT_EQ(sim->Stop(), 0) << sim->ErrorOutput();
    Device d;
    std::string error;
    EXPECT_TRUE(zev5sim::LoadState(statePath, d, error)) << error;
    return d;
  }

  TempDir dir;
  std::string statePath;
  std::unique_ptr<SimProcess> sim;
  ScriptedBackend ui;
  ScopedDialogBackend use{ui};
  CZevsetupDlg dlg;
};

using DialogEndToEnd = DialogTest;

TEST_F(DialogEndToEnd, ConnectUpdateAndCurrentOnAFreshBox) {
  AddNewestFiles();
  Session s{Device()};
  QueueConnectUpdateAndCurrent(s.ui);
  s.Run();
  ExpectUpdatedFreshBox(s.dlg, s.StoppedBox());
}

// The process is killed: the port hangs up under the open link.
TEST_F(DialogEndToEnd, CurrentAfterTheBoxHasGone) {
  Session s(InstalledBox());
  QueueCurrentAfterTheBoxHasGone(s.ui, [&s] { s.sim->Kill(); });
  s.Run();
  EXPECT_EQ(s.dlg.LastOutcome().failure.code, kConnectionLost);
}

}  // namespace
}  // namespace zev::testing
