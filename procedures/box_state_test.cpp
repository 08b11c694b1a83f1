/*
 * Table-driven check of PartsAfterStop. Each row gives a command, the step it stopped in, the
 * number of change requests sent and the three flags expected. The rows cover every step of
 * update, both erase phases, transmit and restore, a zero count and a read-only command. Every
 * flag and Any() are compared per row.
 */
#include "procedures/box_state.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

// What a command that ended part-way may have left in any state: never a
// part it had not come to, always the one it was working on.
TEST(BoxState, PartsInDoubtAreThoseTheCommandWasChanging) {
  // One row: a label for the trace, the inputs to PartsAfterStop and the expected firmware, logic
  // and setup flags.
  struct Case {
    const char* what;
    BoxCommand command;
    Step step;
    uint32_t changes;
    bool firmware, logic, setup;
  };
  const Case cases[] = {
      {"nothing sent", BoxCommand::kUpdate, Step::kFirmwareProgram, 0, false, false, false},
      {"firmware erase", BoxCommand::kUpdate, Step::kFirmwareErase, 1, true, false, false},
      {"firmware programming", BoxCommand::kUpdate, Step::kFirmwareProgram, 9, true, false, false},
      {"firmware read back", BoxCommand::kUpdate, Step::kFirmwareReadBack, 9, true, false, false},
      {"logic file after a new firmware", BoxCommand::kUpdate, Step::kLogicFile, 9, false, false, false},
      {"logic device check", BoxCommand::kUpdate, Step::kLogicDevice, 9, false, false, false},
      {"logic erase", BoxCommand::kUpdate, Step::kLogicErase, 1, false, true, false},
      {"logic programming", BoxCommand::kUpdate, Step::kLogicProgram, 5, false, true, false},
      {"logic verify", BoxCommand::kUpdate, Step::kLogicVerify, 5, false, true, false},
      {"versions not read back", BoxCommand::kUpdate, Step::kIdentify, 9, false, false, false},
      {"erase of the logic device", BoxCommand::kErase, Step::kLogicErase, 1, true, true, true},
      {"erase of the flash sectors", BoxCommand::kErase, Step::kFlashErase, 3, true, false, true},
      {"transmit", BoxCommand::kTransmit, Step::kSetup, 2, false, false, true},
      {"restore", BoxCommand::kRestore, Step::kFlashProgram, 2, true, false, true},
      {"current changes nothing", BoxCommand::kCurrent, Step::kIdentify, 0, false, false, false},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE puts the row's label on any failed expectation, so a failure names its case.
    SCOPED_TRACE(c.what);
    const PartsInDoubt parts = PartsAfterStop(c.command, c.step, c.changes);
    EXPECT_EQ(parts.firmware, c.firmware);
    EXPECT_EQ(parts.logic, c.logic);
    EXPECT_EQ(parts.setup, c.setup);
    // Any() must agree with the OR of the expected flags, not only with the flags the function
    // set.
    EXPECT_EQ(parts.Any(), c.firmware || c.logic || c.setup);
  }
}

}  // namespace
}  // namespace zev
