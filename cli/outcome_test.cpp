/*
 * Tests ClassifyCommand, FailureLine and NoMaintenanceFiles on observations built by hand. Report
 * and Ran build a procedure report and an observation that carries it, with message boxes under
 * one caption. The table cases check pass, exit status and result code. The failure-line cases
 * compare only a prefix of each line. One test shows that status texts and message boxes never
 * override the report.
 */
#include "cli/outcome.h"

#include <gtest/gtest.h>

#include "link/result_codes.h"

namespace zev::cli {
namespace {

// The defaults give a report with no code, no step, no file problem and no cause.
CommandObservation::ProcedureReport Report(bool passed, int code = 0, const char* step = "", bool fileProblem = false,
                                        int cause = 0) {
  CommandObservation::ProcedureReport d;
  d.passed = passed;
  d.resultCode = code;
  d.step = step;
  d.fileProblem = fileProblem;
  d.causeCode = cause;
  return d;
}

// Every box text gets the caption "zevlink"; statusTexts stays empty unless a test sets it.
CommandObservation Ran(Command c, CommandObservation::ProcedureReport report, std::vector<std::string> boxes = {}) {
  CommandObservation s;
  s.command = c;
  s.report = report;
  for (auto& b : boxes) s.boxes.push_back({b, "zevlink"});
  return s;
}

TEST(Outcome, TheDialogsReportDecidesAndTheKindOfFailureSetsTheExitStatus) {
  struct Case {
    const char* what;
    CommandObservation seen;
    bool passed;
    int exitCode;
    std::optional<int> code;
  };
  // Exit statuses appear as numbers: 0 passed, 1 kExitFailed, 3 kExitNoConnection, 4 kExitBadFile.
  std::vector<Case> cases = {
      {"passed", Ran(Command::kCurrent, Report(true)), true, 0, {}},
      {"connect: any failure is 'no connection'", Ran(Command::kConnect, Report(false, kNoAnswer, "x")), false, 3,
       kNoAnswer},
      {"connect: no loader, no code", Ran(Command::kConnect, Report(false, 0, "finding a ZEV5 loader")), false, 3, {}},
      {"file problem", Ran(Command::kUpdate, Report(false, kBadImageFile, "reading the firmware file", true)), false,
       4, kBadImageFile},
      {"logic file problem", Ran(Command::kUpdate, Report(false, kLogicFileUnreadable, "logic file", true)), false, 4,
       kLogicFileUnreadable},
      {"box failure", Ran(Command::kErase, Report(false, kEraseFailed, "erasing the flash sectors")), false, 1,
       kEraseFailed},
      {"logic step with its cause", Ran(Command::kUpdate, Report(false, kLogicProgramFailed, "p", false, kNoAnswer)),
       false, 1, kLogicProgramFailed},
      {"refused setting", Ran(Command::kTransmit, Report(false, 0, "checking the settings"), {"Invalid IP address!"}),
       false, 1, {}},
  };

  // Built outside the table because declined is set after Ran; the failed report underneath does
  // not matter, since declined is checked first.
  CommandObservation declined = Ran(Command::kErase, Report(false));
  declined.declined = true;
  cases.push_back({"erase declined", declined, false, 1, {}});

  // A report left over from an earlier command says nothing about a button that was not pressed.
  CommandObservation upToDate = Ran(Command::kUpdate, Report(false, kNoAnswer));
  // The report says failed with kNoAnswer, yet the disabled Update button alone makes the outcome
  // a pass with exit 0.
  upToDate.buttonDisabled = true;
  cases.push_back({"update not offered: nothing to do", upToDate, true, 0, {}});

  CommandObservation noTransmitButton = Ran(Command::kTransmit, Report(false));
  // A disabled Transmit button fails with exit 1, not 3, because only Connect maps to no
  // connection.
  noTransmitButton.buttonDisabled = true;
  cases.push_back({"transmit button disabled", noTransmitButton, false, 1, {}});

  // The report stays empty, so the outcome takes the "did not report" reason and exit 1.
  CommandObservation unreported;
  unreported.command = Command::kCurrent;
  cases.push_back({"no report", unreported, false, 1, {}});

  for (const Case& c : cases) {
    CommandOutcome o = ClassifyCommand(c.seen);
    EXPECT_EQ(o.passed, c.passed) << c.what;
    EXPECT_EQ(o.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(o.resultCode, c.code) << c.what;
    // Only a failure must carry a reason; a pass may leave it empty.
    if (!o.passed) {
      EXPECT_FALSE(o.reason.empty()) << c.what;
    }
  }
}

TEST(Outcome, StatusAndMessageTextsNeverDecide) {
  // A procedure that reports a failure fails, whatever its texts say, and the reverse.
  CommandObservation failed = Ran(Command::kCurrent, Report(false, kNoAnswer, "reading the box's versions"));
  // A status text claiming success does not rescue a report that failed.
  failed.statusTexts = {"Reading current versions passed!"};
  EXPECT_FALSE(ClassifyCommand(failed).passed);
  CommandObservation passed = Ran(Command::kUpdate, Report(true), {"Firmware update failed!"});
  passed.statusTexts = {"Updating firmware and logic failed!"};
  EXPECT_TRUE(ClassifyCommand(passed).passed);
}

TEST(Outcome, FailureLinesNameTheStepThenTheCode) {
  struct Case {
    const char* what;
    Command command;
    CommandObservation::ProcedureReport report;
    std::string detail;
    std::string expected;
  };
  const Case cases[] = {
      {"code without a step", Command::kConnect, Report(false, kNoAnswer), "", "-3001: the box did not answer"},
      {"logic step over its cause", Command::kUpdate,
       Report(false, kLogicProgramFailed, "programming the logic device", false, kNoAnswer), "",
       "update failed while programming the logic device\n"
       "-5006: the logic device could not be programmed (-3001: the box did not answer)"},
      {"port with its reason", Command::kConnect, Report(false, kPortError, "opening the serial port"),
       "/dev/ttyUSB0: no such device",
       "connect failed while opening the serial port: /dev/ttyUSB0: no such device\n-1001: "},
      {"no code", Command::kConnect, Report(false, 0, "finding a ZEV5 loader"), "",
       "connect failed while finding a ZEV5 loader: the box answered but reported no loader (loader version 0)"},
  };
  for (const Case& c : cases) {
    CommandObservation::ProcedureReport report = c.report;
    report.detail = c.detail;
    // noLoader is set only for the case without a code; with a code, ClassifyCommand takes the
    // result-code branch first and ignores noLoader.
    report.noLoader = c.report.resultCode == 0;
    const std::string line = FailureLine(c.command, ClassifyCommand(Ran(c.command, report)));
    // The port case ends at "-1001: ", so whatever ResultCodeMeaning gives for it may follow.
    EXPECT_EQ(line.substr(0, c.expected.size()), c.expected) << c.what;
    // No failure line may contain the word "identity".
    EXPECT_EQ(line.find("identity"), std::string::npos) << c.what;
  }
  // This outcome has a step and a reason but no code or detail, so the line reads "update failed
  // while finding the maintenance files: no maintenance files: ...".
  const std::string none = FailureLine(Command::kUpdate, NoMaintenanceFiles({"/opt/zev"}));
  EXPECT_NE(none.find("ZVFWIMG5"), std::string::npos) << none;
  EXPECT_NE(none.find("ZVLOGIC0"), std::string::npos) << none;
  EXPECT_NE(none.find("/opt/zev"), std::string::npos) << none;
  EXPECT_EQ(NoMaintenanceFiles({"/opt/zev"}).exitCode, kExitBadFile);
  // Every folder searched is named, in the order of the search.
  const std::string searched = NoMaintenanceFiles({"/home/u/.local/share/zevlink", "/var/lib/zevlink", "/usr/bin"}).reason;
  // Three directories are joined as "a, b and c".
  EXPECT_NE(searched.find("in /home/u/.local/share/zevlink, /var/lib/zevlink and /usr/bin"), std::string::npos)
      << searched;
}

}  // namespace
}  // namespace zev::cli
