// The flash procedures' one outcome and their reports, on the simulator's
// box; their texts and verdicts end to end are in cli/verify_backup_test.cpp.

#include "procedures/flash_procedures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/flash_layout.h"
#include "firmware/maintenance_files.h"
#include "procedures/event_texts.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_box.h"
#include "tests/support/sim_process.h"

namespace zev::testing {
namespace {

// Writes a two-record image to a temp dir and puts the same records and the valid marker into the
// simulated box's flash, so verify passes unless a test changes a byte. It then opens the session.
class FlashProcedures : public ::testing::Test {
 protected:
  void SetUp() override {
    records = ImageRecords(2);
    WriteFile(files.File("ZVFWIMG5.102"), ImageText(records));
    for (const ImageRecord& r : records) ASSERT_TRUE(box.Box().PutFlash(r.address, r.data));
    ASSERT_TRUE(box.Box().PutFlash(kValidMarkerAddress, {0xAA, 0x55, 0x55, 0xAA}));
    ASSERT_EQ(box.Open(), kOk);
  }

  TempDir files;
  SimBox box;
  std::vector<ImageRecord> records;
};

TEST_F(FlashProcedures, VerifyReportsItsReadAsNumbersAndPasses) {
  RecordingObserver seen;
  const Outcome o = VerifyBox(box.session, FindMaintenanceFiles(files.Path()), seen);
  EXPECT_TRUE(o.passed) << StepName(o.failure.step);
  ASSERT_FALSE(seen.reported.empty());
  // The step begins with nothing done, then counts up to its whole.
  EXPECT_EQ(seen.reported.front().stretch, Phase::kVerifyRead);
  EXPECT_EQ(seen.reported.front().phase, FlashPhase::kStarted);
  // The first report is the verify read's start, with nothing done yet.
  EXPECT_EQ(seen.reported.front().done, 0u);
  std::vector<FlashEvent> progress;
  for (const FlashEvent& e : seen.reported) {
    if (e.phase == FlashPhase::kProgress) progress.push_back(e);
  }
  ASSERT_FALSE(progress.empty());
  EXPECT_GT(progress.back().total, 0u);
  // The last progress report has counted up to its whole.
  EXPECT_EQ(progress.back().done, progress.back().total);
  EXPECT_EQ(seen.reported.back().phase, FlashPhase::kFinished);
  EXPECT_EQ(seen.statusTexts.front(), "Verify: Reading Flash ...");
  // The last status names the file by its bare name, along with its version.
  EXPECT_EQ(seen.statusTexts.back(), "Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)");
}

TEST_F(FlashProcedures, TheOutcomeOfADifferenceNamesItsAddressAndBothBytes) {
  const ImageRecord& r = records.front();
  // XOR with a non-zero value always changes the byte, so exactly one address differs.
  const uint8_t wrong = static_cast<uint8_t>(r.data[1] ^ 0x5A);
  ASSERT_TRUE(box.Box().PutFlash(r.address + 1, {wrong}));
  RecordingObserver seen;
  const Outcome o = VerifyBox(box.session, FindMaintenanceFiles(files.Path()), seen);
  ASSERT_FALSE(o.passed);
  EXPECT_EQ(o.failure.step, Step::kCompare);
  // The address recorded is that single changed byte, and expected and found are the two byte
  // values.
  EXPECT_EQ(o.failure.address, r.address + 1);
  EXPECT_EQ(o.failure.expected, r.data[1]);
  EXPECT_EQ(o.failure.found, wrong);
  EXPECT_EQ(o.failure.file, files.File("ZVFWIMG5.102"));
  EXPECT_EQ(seen.statusTexts.back(), "Verify: Flash differs from ZVFWIMG5.102!");
}

TEST_F(FlashProcedures, ARestoreThatIsDeclinedErasesNothing) {
  const std::string file = files.File("box.s19");
  RecordingObserver seen;
  // A backup is made first, so the restore reads a file whose header names the same serial the
  // input gives.
  ASSERT_TRUE(BackupBox(box.session, file, {"test", "1.0", "12345678", "2026-12-13T00:00:00Z"}, seen).passed);
  // Cleared so that Codes() holds only the restore's requests.
  box.ClearRequests();
  // The confirm callback answers No to any question.
  RestoreInput input{file, "12345678", false, [](const std::string&) { return false; }};
  const Outcome o = RestoreBox(box.session, input, seen);
  EXPECT_FALSE(o.passed);
  EXPECT_TRUE(o.failure.declined);
  EXPECT_EQ(o.failure.step, Step::kNone);
  // The message ties this request code to erasing; it must not appear among the restore's
  // requests.
  EXPECT_EQ(box.Codes().find('g'), std::string::npos) << "nothing erased";
  EXPECT_EQ(seen.statusTexts.back(), "Restore: declined, nothing was erased");
}

}  // namespace
}  // namespace zev::testing
