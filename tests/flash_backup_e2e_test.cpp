// zevlink-cli's verify, backup and restore, the real executable against
// zev5-sim on a pseudo-terminal: a box saved, erased and brought back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cli_box_fixture.h"

namespace zev {
namespace {

using testing::CliResult;

class FlashBackupEndToEnd : public testing::CliBoxTest {};

TEST_F(FlashBackupEndToEnd, BackupEraseRestoreVerify) {
  StartSim({"--serial", "20012345"});
  PutMaintenanceFiles();
  CliResult r = Cli({"update", "verify"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << r.out;

  const std::string file = state.File("box.s19");
  r = Cli({"backup", file});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Backup: Writing " + file + " ... passed!")) << r.out;

  r = Cli({"--yes", "erase"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  r = Cli({"verify"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.OutHas("Verify: Flash differs from ZVFWIMG5.102!")) << r.out;
  EXPECT_NE(r.err.find("first difference at 0x01040000: expected 0xAA, found 0xFF"), std::string::npos) << r.err;

  // No one to answer the question (standard input is /dev/null): nothing is erased or programmed.
  r = Cli({"restore", file});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  ASSERT_FALSE(r.ErrLines().empty());
  EXPECT_EQ(r.ErrLines()[0].rfind("zevlink-cli: Restore the backup of box SN 20012345 taken ", 0), 0u) << r.err;
  EXPECT_TRUE(r.ErrHas("zevlink-cli: answered No: standard input is not a terminal; give --yes to restore")) << r.err;
  EXPECT_FALSE(r.OutHas("Restore: Erasing Flash ...")) << r.out;
  EXPECT_EQ(FlashByte(0x1040000), 0xFF);
  StartSim();

  r = Cli({"--yes", "restore", file, "verify", "current"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Restore: Programming Flash ... passed!")) << r.out;
  EXPECT_TRUE(r.OutHas("Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << r.out;
  EXPECT_EQ(r.OutLines().back(), "Starting firmware please wait....");
  EXPECT_EQ(Box().StoredFirmwareValue(), 0x2966);
}

// Box 20012345 is saved; box 20099999, updated and set up, is the one the
// backup is then tried on.
class RestoreOnAnotherBox : public FlashBackupEndToEnd {
 protected:
  void SetUp() override {
    FlashBackupEndToEnd::SetUp();
    PutMaintenanceFiles();
    StartSim({"--serial", "20012345"});
    CliResult r = Cli({"update", "backup", saved});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    sim->Stop();
    std::filesystem::remove(state.File("box.state"));

    StartSim(kOtherBox);
    r = Cli({"--ip", "10.0.0.2", "--mask", "255.255.255.0", "--gateway", "10.0.0.1", "--host", "10.0.0.9", "--config",
             "target.cfg", "update", "transmit"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    before = BoxState();
    ASSERT_NE(before, "");
    StartSim(kOtherBox);
  }

  const std::vector<std::string> kOtherBox = {"--serial", "20099999"};
  const std::string saved = state.File("20012345.s19");
  std::string before;
};

TEST_F(RestoreOnAnotherBox, IsRefusedAndLeavesTheBoxAsItWas) {
  CliResult r = Cli({"--yes", "restore", saved});
  EXPECT_EQ(r.exitStatus, 4) << r.err;
  EXPECT_TRUE(r.OutHas("Restore: " + saved + " is the backup of another box!")) << r.out;
  EXPECT_FALSE(r.OutHas("Restore: Erasing Flash ...")) << r.out;
  EXPECT_NE(r.err.find("is the backup of box SN 20012345 taken "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not of the connected box SN 20099999: give --other-box"), std::string::npos) << r.err;
  EXPECT_EQ(BoxState(), before);
}

TEST_F(RestoreOnAnotherBox, WithOtherBoxItAsksAndWithoutAnAnswerItErasesNothing) {
  // Standard input is /dev/null: no one can answer.
  CliResult r = Cli({"--other-box", "restore", saved});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  ASSERT_GE(r.ErrLines().size(), 2u) << r.err;
  const std::string question = r.ErrLines()[0];
  EXPECT_EQ(question.rfind("zevlink-cli: Restore the backup of box SN 20012345 taken ", 0), 0u) << question;
  EXPECT_EQ(question.substr(question.size() - std::string(" into box SN 20099999 ?").size()), " into box SN 20099999 ?");
  EXPECT_EQ(r.ErrLines()[1], "zevlink-cli: answered No: standard input is not a terminal; give --yes to restore");
  EXPECT_EQ(r.ErrLines().back(), "restore failed: Restore was declined; nothing was erased");
  EXPECT_EQ(BoxState(), before);

  StartSim(kOtherBox);
  r = Cli({"--other-box", "--yes", "restore", saved, "verify"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << r.out;
  // The setup record of this box is gone: the other box had none.
  EXPECT_EQ(FlashByte(0x1008000 + 8), 0xFF);
}

}  // namespace
}  // namespace zev
