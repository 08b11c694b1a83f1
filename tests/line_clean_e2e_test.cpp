// zevlink-cli against zev5-sim when answers arrive late, twice or copied:
// the two sequence bits of a request repeat every four requests, so a late
// copy of an earlier answer can be taken for a later request's. The run must
// never end "passed" with the box holding something else.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "firmware/flash_layout.h"
#include "tests/support/cli_box_fixture.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"

namespace zev {
namespace {

using testing::CliResult;

class LineCleanEndToEnd : public testing::CliBoxTest {
 protected:
  static bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// Connect takes answers 1 and 2 (status, identify); a firmware update then
// erases with 3, 4 and 5, and FirmwareImage102(5) programs its records with
// 6 (0x1040004), 7 (0x1080000), 8, 9, 10 (0x10800C0) and 11 (0x1080100).
// Answers n and n + 4 carry the same sequence bits.

TEST_F(LineCleanEndToEnd, ALateCopyOfAnEarlierDoneIsNotTakenForARefusedRecord) {
  // A copy of record 1's "done" arrives while the box still works on record
  // 5, which it refuses; the refusal comes last.
  StartSim({"--fail-program", "0x10800C0", "--late-copy", "6:100", "--delay", "10:300"});
  testing::WriteFile(files.File("ZVFWIMG5.102"), testing::FirmwareImage102(5));
  const CliResult r = Cli({"--trace", "update"});
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_TRUE(r.ErrHas("zevlink: Firmware update failed!")) << r.err;
  EXPECT_TRUE(r.OutHas("Updating firmware and logic failed!")) << r.out;
  ASSERT_GE(r.ErrLines().size(), 2u);
  EXPECT_EQ(r.ErrLines()[r.ErrLines().size() - 2].rfind("-3007: ", 0), 0u) << r.err;
  EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: after the failure: firmware erased: run update again") << r.err;
  EXPECT_TRUE(Contains(r.err, " clash ")) << "the trace shows the answer that gave it away\n" << r.err;

  const zev5sim::Device box = Box();
  EXPECT_EQ(box.FlashByte(kValidMarkerAddress), 0xFF) << "no valid marker over a partial image";
  EXPECT_EQ(box.FlashByte(0x10800C0), 0xFF) << "the refused record is missing";

  // The next update does not find the box up to date: it programs again.
  StartSim();
  const CliResult again = Cli({"update"});
  EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
  EXPECT_TRUE(again.OutHas("Firmware: Programming Flash ... passed!")) << again.out;
  EXPECT_EQ(FlashByte(0x10800C0), static_cast<uint8_t>(3 * 7)) << "record 5 is there now";
}

TEST_F(LineCleanEndToEnd, IdenticalCopiesAndLateAnswersToOtherBitsStayHarmless) {
  // Every answer of the programming sent twice, and a copy of one answer
  // arriving while a request with other sequence bits waits.
  StartSim({"--duplicate", "6,7,8,9,10,11", "--late-copy", "7:40", "--delay", "9:150"});
  testing::WriteFile(files.File("ZVFWIMG5.102"), testing::FirmwareImage102(5));
  const CliResult r = Cli({"update"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_TRUE(r.OutHas("Updating firmware and logic passed!")) << r.out;
  EXPECT_EQ(FlashByte(kValidMarkerAddress), 0xAA);
}

TEST_F(LineCleanEndToEnd, ABackupNeverKeepsDataFromAnotherAddress) {
  // Backup reads from answer 3 on; a copy of answer 3 (the setup sector's
  // first bytes) arrives while the box is slow with answer 7.
  StartSim();
  {
    // Something in the setup sector, so that the wrong data is not all 0xFF.
    const CliResult setup = Cli({"--ip", "10.1.2.3", "--host", "10.0.0.9", "--config", "target.cfg", "transmit"});
    ASSERT_EQ(setup.exitStatus, 0) << setup.err;
  }
  sim->Stop();
  StartSim({"--late-copy", "3:100", "--delay", "7:300"});
  const std::string file = state.File("box.s19");
  const CliResult r = Cli({"backup", file});
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  ASSERT_FALSE(r.ErrLines().empty());
  EXPECT_EQ(r.ErrLines().back().rfind("-3007: ", 0), 0u) << r.err;
  EXPECT_FALSE(std::filesystem::exists(file)) << "no backup file from data that cannot be trusted";
}

TEST_F(LineCleanEndToEnd, VerifyDoesNotJudgeTheBoxByAnAnswerToAnotherRead) {
  // An installed image of 12800 contiguous bytes behind the marker's record:
  // verify reads the marker's run with answer 3, then blocks of the largest
  // size with answers 4 to 11; a copy of answer 4 arrives while the box is
  // slow with answer 8, a block of the same size from another address.
  testing::WriteFile(files.File("ZVFWIMG5.102"), testing::FirmwareImage102(200));
  StartSim();
  ASSERT_EQ(Cli({"update"}).exitStatus, 0);
  sim->Stop();
  StartSim({"--late-copy", "4:100", "--delay", "8:300"});
  const CliResult r = Cli({"verify"});
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  ASSERT_FALSE(r.ErrLines().empty());
  EXPECT_EQ(r.ErrLines().back().rfind("-3007: ", 0), 0u) << "not a difference the box does not have\n" << r.err;

  StartSim();
  const CliResult clean = Cli({"verify"});
  EXPECT_EQ(clean.exitStatus, 0) << clean.out << clean.err;
}

// The box's own answer never arrives: the copy taken in its place cannot be
// told from it on the line. Only reading the image back before the marker
// finds the missing record.
TEST_F(LineCleanEndToEnd, UpdateVerifyFindsARecordWhoseRefusalNeverArrived) {
  const std::vector<std::string> faults = {"--fail-program", "0x10800C0", "--late-copy", "6:100",
                                           "--delay",        "10:300",    "--drop",      "10"};
  StartSim(faults);
  testing::WriteFile(files.File("ZVFWIMG5.102"), testing::FirmwareImage102(5));
  const CliResult r = Cli({"--verify", "update"});
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_TRUE(r.OutHas("Firmware: Verifying Flash ...")) << r.out;
  EXPECT_TRUE(r.ErrHas("zevlink: Firmware update failed!")) << r.err;
  ASSERT_GE(r.ErrLines().size(), 3u);
  EXPECT_EQ(r.ErrLines()[r.ErrLines().size() - 3], "update failed while reading the programmed firmware back") << r.err;
  // The record at 0x10800C0 (its first byte 3 * 7) was never programmed.
  EXPECT_EQ(r.ErrLines()[r.ErrLines().size() - 2],
            "-4012: the firmware read back differs from the image: first difference at 0x010800C0: expected 0x15, "
            "found 0xFF")
      << r.err;
  EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: after the failure: firmware programmed, not marked valid: run update again")
      << r.err;
  EXPECT_EQ(FlashByte(kValidMarkerAddress), 0xFF) << "no valid marker";
}

}  // namespace
}  // namespace zev
