/*
 * Checks how Verdict turns one command's run into a pass or failure, an exit status, a result code
 * and a reason, and how FailureLine and NoMaintenanceFiles phrase the lines printed for a failure.
 * Report and Ran build the inputs: an Outcome that passed or failed at a step, wrapped in a
 * CommandRun for a command. The table test pins the exit status for each kind of failure: 0 for a
 * pass, 3 for connection trouble, 4 for file problems and 1 for the rest. The other tests pin the
 * exact wording taken from the failure record.
 */
#include "cli/verdict.h"

#include <gtest/gtest.h>

#include "link/result_codes.h"

namespace zev::cli {
namespace {

// A procedure's outcome: passed, or failed at `step` with `code` (and the
// loader command's `cause` under it).
Outcome Report(bool passed, int code = 0, Step step = Step::kNone, bool fileProblem = false, int cause = 0) {
  // A pass carries no step, code or cause, so the remaining arguments are ignored.
  if (passed) return Outcome::Pass();
  Outcome o;
  // Report takes its arguments as (code, step, fileProblem, cause) but Fail wants (step, code,
  // cause, fileProblem), so they are reordered here.
  o.Fail(step, code, cause, fileProblem);
  return o;
}

// The middle member is left false; cases that need a disabled button set buttonDisabled on the
// returned run.
CommandRun Ran(Command c, Outcome outcome) { return {c, false, outcome}; }

// Each case names the run Verdict sees and the pass flag, exit status and optional result code it
// must give. Any failing case must also carry a non-empty reason.
TEST(Outcome, TheDialogsReportDecidesAndTheKindOfFailureSetsTheExitStatus) {
  struct Case {
    const char* what;
    CommandRun seen;
    bool passed;
    int exitCode;
    std::optional<int> code;
  };
  // A code of 0 (the no-loader case) is expected to give no result code, while a lost connection
  // gives exit 3 under update and verify alike, not only under connect.
  std::vector<Case> cases = {
      {"passed", Ran(Command::kCurrent, Report(true)), true, 0, {}},
      {"connect: any failure is 'no connection'", Ran(Command::kConnect, Report(false, kNoAnswer, Step::kIdentify)),
       false, 3, kNoAnswer},
      {"connect: no loader, no code", Ran(Command::kConnect, Report(false, 0, Step::kNoLoader)), false, 3, {}},
      {"file problem", Ran(Command::kUpdate, Report(false, kBadImageFile, Step::kFirmwareFile, true)), false, 4,
       kBadImageFile},
      {"logic file problem", Ran(Command::kUpdate, Report(false, kLogicFileUnreadable, Step::kLogicFile, true)), false,
       4, kLogicFileUnreadable},
      {"box failure", Ran(Command::kErase, Report(false, kEraseFailed, Step::kFlashErase)), false, 1, kEraseFailed},
      {"logic step with its cause",
       Ran(Command::kUpdate, Report(false, kLogicProgramFailed, Step::kLogicProgram, false, kNoAnswer)), false, 1,
       kLogicProgramFailed},
      {"a lost connection, whatever the command", Ran(Command::kUpdate, Report(false, kConnectionLost, Step::kLogicProgram)),
       false, 3, kConnectionLost},
      {"verify: a lost connection", Ran(Command::kVerify, Report(false, kConnectionLost, Step::kFlashRead)), false, 3,
       kConnectionLost},
      {"verify: the box differs", Ran(Command::kVerify, Report(false, kFirmwareReadBackDiffers, Step::kCompare)), false,
       1, {}},
  };

  // A failure writing the backup file counts as a file problem (exit 4), yet this case expects no
  // result code even though the report carries kBadImageFile.
  Outcome unwritable = Report(false, kBadImageFile, Step::kBackupWrite, true);
  unwritable.failure.detail = "/media/stick/box.s19: permission denied";
  cases.push_back({"backup: the file", Ran(Command::kBackup, unwritable), false, 4, {}});

  // A refused setting has no code and no step-specific code, only the refusal text, and exits 1.
  Outcome refused = Report(false, 0, Step::kSettings);
  refused.failure.refusal = "Invalid IP address!";
  cases.push_back({"refused setting", Ran(Command::kTransmit, refused), false, 1, {}});

  // A declined question fails with exit 1 and no code for both commands that ask one.
  for (Command c : {Command::kErase, Command::kRestore}) {
    Outcome declined;
    declined.failure.declined = true;
    cases.push_back({"declined", Ran(c, declined), false, 1, {}});
  }

  // An outcome left over from an earlier command says nothing about a button that was not pressed.
  CommandRun upToDate = Ran(Command::kUpdate, Report(false, kNoAnswer));
  // With the button disabled, update passes with exit 0 whatever failure its outcome holds.
  upToDate.buttonDisabled = true;
  cases.push_back({"update not offered: nothing to do", upToDate, true, 0, {}});

  // A disabled button does not mean "nothing to do" for transmit: this run must fail with exit 1.
  CommandRun noTransmitButton = Ran(Command::kTransmit, Report(false));
  noTransmitButton.buttonDisabled = true;
  cases.push_back({"transmit button disabled", noTransmitButton, false, 1, {}});

  // A run left default-constructed, with only its command set, has no report and must count as a
  // failure.
  CommandRun unreported;
  unreported.command = Command::kCurrent;
  cases.push_back({"no report", unreported, false, 1, {}});

  for (const Case& c : cases) {
    CommandOutcome o = Verdict(c.seen);
    EXPECT_EQ(o.passed, c.passed) << c.what;
    EXPECT_EQ(o.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(o.resultCode, c.code) << c.what;
    // Only failures are held to a reason; a pass may leave it empty.
    if (!o.passed) {
      EXPECT_FALSE(o.reason.empty()) << c.what;
    }
  }
}

// The reason text is built from whichever field of the failure record is set: the refusal, the
// declined flag, or the address and bytes of a difference.
TEST(Outcome, TheReasonsComeFromTheFailureRecord) {
  Outcome refused = Report(false, 0, Step::kSettings);
  refused.failure.refusal = "Please enter no more than 15 characters.";
  EXPECT_EQ(Verdict(Ran(Command::kConnect, refused)).reason, "a setting was refused: Please enter no more than 15 characters.");
  Outcome declined;
  declined.failure.declined = true;
  EXPECT_EQ(Verdict(Ran(Command::kErase, declined)).reason, "Erase was declined; nothing was erased");
  // Restore uses the same declined wording as erase, naming only the command.
  EXPECT_EQ(Verdict(Ran(Command::kRestore, declined)).reason, "Restore was declined; nothing was erased");
  Outcome differs = Report(false, kFirmwareReadBackDiffers, Step::kFirmwareReadBack);
  // Worked example: address 0x1080010 is printed padded to eight hex digits as 0x01080010, and the
  // bytes 0x5A and 0xFF as two uppercase hex digits each.
  differs.failure.address = 0x1080010;
  differs.failure.expected = 0x5A;
  differs.failure.found = 0xFF;
  const CommandOutcome o = Verdict(Ran(Command::kUpdate, differs));
  EXPECT_NE(o.reason.find("first difference at 0x01080010: expected 0x5A, found 0xFF"), std::string::npos) << o.reason;
  // The step is reported as its descriptive text, not as the enum name.
  EXPECT_EQ(o.step, "reading the programmed firmware back");
}

// A failure line names the command and step first, then the code and its text on a second line; a
// cause is shown in brackets after the step's own code.
TEST(Outcome, FailureLinesNameTheStepThenTheCode) {
  struct Case {
    const char* what;
    Command command;
    Outcome report;
    std::string detail;
    std::string expected;
  };
  // With no step, the line is the code and its text alone; with no code, only the step line is
  // printed, ending in the step's own explanation.
  const Case cases[] = {
      {"code without a step", Command::kConnect, Report(false, kNoAnswer), "", "-3001: the box did not answer"},
      {"logic step over its cause", Command::kUpdate,
       Report(false, kLogicProgramFailed, Step::kLogicProgram, false, kNoAnswer), "",
       "update failed while programming the logic device\n"
       "-5006: the logic device could not be programmed (-3001: the box did not answer)"},
      {"port with its reason", Command::kConnect, Report(false, kPortError, Step::kOpenPort),
       "/dev/ttyUSB0: no such device",
       "connect failed while opening the serial port: /dev/ttyUSB0: no such device\n-1001: "},
      {"no code", Command::kConnect, Report(false, 0, Step::kNoLoader), "",
       "connect failed while finding a ZEV5 loader: the box answered but reported no loader (loader version 0)"},
  };
  for (const Case& c : cases) {
    Outcome report = c.report;
    report.failure.detail = c.detail;
    const std::string line = FailureLine(c.command, Verdict(Ran(c.command, report)));
    // Only a prefix is compared, so the port case just fixes what comes before and including
    // "-1001: ", whatever text follows.
    EXPECT_EQ(line.substr(0, c.expected.size()), c.expected) << c.what;
    // No failure line may mention an identity.
    EXPECT_EQ(line.find("identity"), std::string::npos) << c.what;
  }
  // With no maintenance files found, the line names both file name stems looked for and the folder
  // searched.
  const std::string none = FailureLine(Command::kUpdate, NoMaintenanceFiles({"/opt/zev"}));
  EXPECT_NE(none.find("ZVFWIMG5"), std::string::npos) << none;
  EXPECT_NE(none.find("ZVLOGIC0"), std::string::npos) << none;
  EXPECT_NE(none.find("/opt/zev"), std::string::npos) << none;
  EXPECT_EQ(NoMaintenanceFiles({"/opt/zev"}).exitCode, kExitBadFile);
  // Every folder searched is named, in the order of the search.
  const std::string searched = NoMaintenanceFiles({"/home/u/.local/share/zevlink", "/var/lib/zevlink", "/usr/bin"}).reason;
  // Worked example: three folders are joined as "A, B and C", commas between all but the last
  // pair.
  EXPECT_NE(searched.find("in /home/u/.local/share/zevlink, /var/lib/zevlink and /usr/bin"), std::string::npos)
      << searched;
}

}  // namespace
}  // namespace zev::cli
