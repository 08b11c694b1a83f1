/*
 * Checks FailFlash against a table with one failed result per kind of flash work, comparing every
 * failure field, then checks that a second failure leaves the first one in place.
 */
#include "procedures/flash_failure.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

// A result with only its code set; each case below adds the fields its kind of work fills in.
FlashResult Failed(ResultCode code) {
  FlashResult r;
  r.code = code;
  return r;
}

TEST(FlashFailure, EveryKindOfFlashWorkBecomesTheFailureItsFrontEndsRead) {
  FlashResult loader = Failed(kNoAnswer);
  loader.address = 0x1080000;
  FlashResult differs = Failed(kFirmwareReadBackDiffers);
  differs.address = 0x1040010;
  // The difference's address (0x1040012) differs from the request's (0x1040010), so the cases show
  // that the difference's address is the one recorded.
  differs.difference = FlashDifference{0x1040012, 0x5A, 0xFF};
  differs.file = "/m/ZVFWIMG5.102";
  FlashResult badFile = Failed(kBadImageFile);
  badFile.file = "/m/ZVFWIMG5.102";
  badFile.line = 7;
  badFile.problem = "/m/ZVFWIMG5.102: line 7: is empty, not an S-record";
  FlashResult logicRow = Failed(kLogicProgramFailed);
  logicRow.cause = kNoAnswer;
  logicRow.row = 40;
  FlashResult lost = Failed(kConnectionLost);
  lost.address = 0x1040000;

  // What one case passes to FailFlash, and the failure fields it expects back.
  struct Case {
    const char* what;
    Step step;
    FlashResult result;
    Step failedStep;
    ResultCode code, cause;
    bool fileProblem;
    std::optional<uint32_t> address;
    std::optional<uint8_t> expected;
    std::optional<int> row;
  } cases[] = {
      {"a loader request", Step::kFlashRead, loader, Step::kFlashRead, kNoAnswer, kOk, false, 0x1080000, {}, {}},
      {"the update's read-back", Step::kFirmwareReadBack, differs, Step::kFirmwareReadBack, kFirmwareReadBackDiffers,
       kOk, false, 0x1040012, 0x5A, {}},
      // Verify tells a difference by the difference alone, a file by its words.
      {"verify's comparison", Step::kCompare, differs, Step::kCompare, kOk, kOk, false, 0x1040012, 0x5A, {}},
      {"verify's image", Step::kImageFile, badFile, Step::kImageFile, kOk, kOk, true, {}, {}, {}},
      {"the update's image", Step::kFirmwareFile, badFile, Step::kFirmwareFile, kBadImageFile, kOk, true, {}, {}, {}},
      {"a logic row", Step::kLogicProgram, logicRow, Step::kLogicProgram, kLogicProgramFailed, kNoAnswer, false, {},
       {}, 40},
      {"a lost connection", Step::kSectorErase, lost, Step::kConnectionLost, kConnectionLost, kOk, false, 0x1040000,
       {}, {}},
  };
  // The lost-connection case passes kSectorErase but expects kConnectionLost. FailFlash hands the
  // step to Outcome::Fail and never sets it itself, so that change comes from Fail. The kCompare
  // and kImageFile cases expect code kOk even though their results carry codes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outcome o;
    ASSERT_TRUE(FailFlash(o, c.step, c.result));
    EXPECT_FALSE(o.passed);
    EXPECT_EQ(o.failure.step, c.failedStep);
    EXPECT_EQ(o.failure.code, c.code);
    EXPECT_EQ(o.failure.cause, c.cause);
    EXPECT_EQ(o.failure.fileProblem, c.fileProblem);
    EXPECT_EQ(o.failure.address, c.address);
    EXPECT_EQ(o.failure.expected, c.expected);
    EXPECT_EQ(o.failure.row, c.row);
    EXPECT_EQ(o.failure.file, c.result.file);
    EXPECT_EQ(o.failure.detail, c.result.problem);
    // A line is expected only when it is above 0, matching FailFlash's check.
    EXPECT_EQ(o.failure.line, c.result.line > 0 ? std::optional<uint64_t>(c.result.line) : std::nullopt);
  }

  // The first failure stays the command's: a later one changes nothing of it.
  Outcome o;
  ASSERT_TRUE(FailFlash(o, Step::kLogicProgram, logicRow));
  // False because the outcome already failed: the bad file's path and line must not reach the
  // logic row's failure.
  EXPECT_FALSE(FailFlash(o, Step::kFirmwareFile, badFile));
  EXPECT_EQ(o.failure.step, Step::kLogicProgram);
  EXPECT_TRUE(o.failure.file.empty());
  EXPECT_EQ(o.failure.row, 40);
}

}  // namespace
}  // namespace zev
