/*
 * Feeds runs of flash events through ProgressTexts and compares the texts it returns with what a
 * StatusLine should show. One ProgressTexts is used for a restore, then a backup, then a firmware
 * update, so the test shows that each step's last shown percentage starts again at 0 whenever the
 * step starts. The firmware's percentage lives in the caller's uint16_t instead, so a second
 * ProgressTexts on the same counter carries it on. Events of operations a stretch is not named for
 * give no text.
 */
#include "procedures/event_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zev {
namespace {

FlashEvent Started(Phase stretch, FlashOperation operation) { return {stretch, operation, FlashPhase::kStarted}; }
FlashEvent Progress(Phase stretch, FlashOperation operation, uint64_t done, uint64_t total) {
  // The fourth member is left at 0: a percentage comes from done and total alone.
  return {stretch, operation, FlashPhase::kProgress, 0, done, total};
}

// The texts a StatusLine shows for a run of flash events.
std::vector<std::string> Shown(ProgressTexts& texts, const std::vector<FlashEvent>& events) {
  std::vector<std::string> shown;
  for (const FlashEvent& e : events) {
    // For returns nothing when the line stays as it is, so the vector holds only what a StatusLine
    // would actually show.
    if (std::optional<std::string> text = texts.For(e)) shown.push_back(*text);
  }
  return shown;
}

TEST(ProgressTexts, OnlyEachStretchsOwnProgressIsShownAndEachStepBeginsAtNothing) {
  uint16_t firmwareShown = 0;
  ProgressTexts texts(firmwareShown);
  const Phase restore = Phase::kRestoreProgram;
  // Erase events give no text in a restore. Program 0/3 is 0%, equal to the step's starting 0, so
  // it is dropped. 1/3 gives 100/3 rounded down, 33%. 3/3 gives 100%. The failed event gives no
  // text.
  EXPECT_EQ(Shown(texts, {Started(restore, FlashOperation::kErase), Progress(restore, FlashOperation::kErase, 1, 4),
                          Progress(restore, FlashOperation::kErase, 4, 4),
                          {restore, FlashOperation::kErase, FlashPhase::kFinished},
                          Started(restore, FlashOperation::kProgram), Progress(restore, FlashOperation::kProgram, 0, 3),
                          Progress(restore, FlashOperation::kProgram, 1, 3),
                          Progress(restore, FlashOperation::kProgram, 3, 3),
                          {restore, FlashOperation::kProgram, FlashPhase::kFailed, 0x1040000}}),
            (std::vector<std::string>{"Restore: Programming Flash ... ( 33% )",
                                      "Restore: Programming Flash ... ( 100% )"}));
  // A step that begins again shows its percentages afresh.
  const Phase backup = Phase::kBackupRead;
  // The kFile start gives nothing, and the repeated 50/100 is dropped. The second kStarted of the
  // read-back resets the step's last percentage to 0, so 50% shows again.
  EXPECT_EQ(Shown(texts, {Started(backup, FlashOperation::kFile), Started(backup, FlashOperation::kReadBack),
                          Progress(backup, FlashOperation::kReadBack, 50, 100),
                          Progress(backup, FlashOperation::kReadBack, 50, 100),
                          Started(backup, FlashOperation::kReadBack),
                          Progress(backup, FlashOperation::kReadBack, 50, 100)}),
            (std::vector<std::string>{"Backup: Reading Flash ... ( 50% )", "Backup: Reading Flash ... ( 50% )"}));

  // The firmware's percentage outlives the update; every logic row is shown.
  const Phase firmware = Phase::kFirmwareProgram;
  // The firmware's erase and read-back give no text. Program 1/2 shows 50% and 2/2 shows 100%.
  EXPECT_EQ(Shown(texts, {Started(firmware, FlashOperation::kErase), Started(firmware, FlashOperation::kProgram),
                          Progress(firmware, FlashOperation::kProgram, 1, 2),
                          Progress(firmware, FlashOperation::kProgram, 2, 2),
                          Started(firmware, FlashOperation::kReadBack)}),
            (std::vector<std::string>{"Firmware: Programming Flash ... ( 50% )",
                                      "Firmware: Programming Flash ... ( 100% )"}));
  EXPECT_EQ(firmwareShown, 100);
  ProgressTexts again(firmwareShown);
  // A fresh ProgressTexts still drops 100%, because the counter it was given already holds 100.
  EXPECT_TRUE(Shown(again, {Progress(firmware, FlashOperation::kProgram, 2, 2)}).empty());
  // Logic rows are shown every time, even when the percentage stays the same: 0/134 and 1/134 both
  // round down to 0%.
  EXPECT_EQ(Shown(again, {Progress(Phase::kLogicVerify, FlashOperation::kReadBack, 0, 134),
                          Progress(Phase::kLogicVerify, FlashOperation::kReadBack, 1, 134)}),
            (std::vector<std::string>{"Logic: Verifying ... ( 0% )", "Logic: Verifying ... ( 0% )"}));
}

}  // namespace
}  // namespace zev
