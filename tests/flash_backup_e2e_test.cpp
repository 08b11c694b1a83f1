// zevlink-cli's verify, backup and restore, the real executable against
// zev5-sim on a pseudo-terminal: a box saved, erased and brought back.

#include <gtest/gtest.h>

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

  r = Cli({"restore", file, "verify", "current"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Restore: Programming Flash ... passed!")) << r.out;
  EXPECT_TRUE(r.OutHas("Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << r.out;
  EXPECT_EQ(r.OutLines().back(), "Starting firmware please wait....");
  EXPECT_EQ(Box().StoredFirmwareValue(), 0x2966);
}

}  // namespace
}  // namespace zev
