#include "cli/verdict.h"

#include <cctype>

#include "link/result_codes.h"
#include "cli/verify_backup.h"
#include "procedures/event_texts.h"
#include "text/terminal_text.h"

namespace zev::cli {

namespace {

CommandOutcome Passed() {
  CommandOutcome o;
  o.passed = true;
  return o;
}

CommandOutcome Failed(int exitCode, std::string reason) {
  CommandOutcome o;
  o.exitCode = exitCode;
  o.reason = std::move(reason);
  return o;
}

std::string CodeText(int code) { return std::to_string(code) + ": " + ResultCodeMeaning(code); }

}  // namespace

namespace {

CommandOutcome FlashCommandVerdict(const Failure& f) {
  CommandOutcome o = Failed(kExitFailed, "");
  o.step = FailureStepText(f);
  if (f.step == Step::kCompare) {
    o.reason = o.detail = DifferenceText(f);
  } else if (f.fileProblem) {
    o.exitCode = kExitBadFile;
    o.reason = o.detail = f.detail;
  } else {
    o.resultCode = f.code;
    o.reason = ResultCodeMeaning(f.code);
    if (f.step == Step::kConnectionLost) {
      // The cable's or the adapter's: named with the device and the cause.
      o.exitCode = kExitNoConnection;
      o.detail = f.detail;
    }
  }
  return o;
}

CommandOutcome BoxCommandVerdict(Command command, const Failure& f) {
  // A lost connection is the cable's or the adapter's, whatever the command.
  CommandOutcome o = Failed(command == Command::kConnect || f.code == kConnectionLost ? kExitNoConnection
                            : f.fileProblem                                           ? kExitBadFile
                                                                                      : kExitFailed,
                            "failed");
  // A lost connection is named by the step it cut short; its code says
  // that the connection went.
  o.step = StepName(f.step == Step::kConnectionLost ? f.lostDuring : f.step);
  o.detail = f.detail;
  if (f.code != 0) {
    o.resultCode = f.code;
    o.reason = ResultCodeMeaning(f.code);
    if (f.cause != 0 && f.cause != f.code) o.reason += " (" + CodeText(f.cause) + ")";
    if (f.code == kFirmwareReadBackDiffers && f.expected) o.reason += ": " + FirstDifferenceText(f);
  } else if (f.step == Step::kNoLoader) {
    o.reason = "the box answered but reported no loader (loader version 0)";
  } else if (f.step == Step::kSettings && !f.refusal.empty()) {
    o.reason = "a setting was refused: " + f.refusal;
  }
  return o;
}

}  // namespace

CommandOutcome Verdict(const CommandRun& run) {
  const int failExit = run.command == Command::kConnect ? kExitNoConnection : kExitFailed;
  if (run.buttonDisabled) {
    // Update is offered whenever a version differs: disabled means there is
    // nothing to bring up to date. Any other command must have been runnable.
    if (run.command == Command::kUpdate) return Passed();
    return Failed(failExit, std::string("the ") + CommandName(run.command) + " button is not enabled");
  }
  if (!run.outcome) return Failed(failExit, "the procedure did not report how the command went");
  const Outcome& outcome = *run.outcome;
  const Failure& f = outcome.failure;
  CommandOutcome o;
  if (outcome.passed) {
    o = Passed();
  } else if (f.declined) {
    std::string name = CommandName(run.command);
    if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    o = Failed(kExitFailed, name + " was declined; nothing was erased");
  } else if (IsFlashCommand(run.command)) {
    // verify, backup and restore name the address or file of the step that
    // failed, and put a difference or a file's problem in their own words.
    o = FlashCommandVerdict(f);
  } else {
    o = BoxCommandVerdict(run.command, f);
  }
  if (IsFlashCommand(run.command)) o.firmwareImage = outcome.firmwareImage;
  return o;
}

CommandOutcome NoMaintenanceFiles(const std::vector<std::string>& directories) {
  std::string where;
  for (size_t i = 0; i < directories.size(); ++i) {
    if (i > 0) where += i + 1 == directories.size() ? " and " : ", ";
    where += directories[i].empty() ? std::string("the program's directory") : directories[i];
  }
  if (where.empty()) where = "the program's directory";
  CommandOutcome o = Failed(kExitBadFile, "no maintenance files: looked for ZVFWIMG5.nnn and ZVLOGIC0.nnn (nnn three "
                                          "digits, any letter case) in " + where);
  o.step = "finding the maintenance files";
  return o;
}

CommandOutcome SplitMaintenanceFolders(const std::string& why) {
  CommandOutcome o = Failed(kExitBadFile, why);
  o.step = "finding the maintenance files";
  return o;
}

std::string FailureLine(Command command, const CommandOutcome& outcome) {
  // The words may carry the box's serial number or a file's name: shown
  // safely, whatever bytes they hold.
  const std::string detail = TerminalSafe(outcome.detail), reason = TerminalSafe(outcome.reason);
  std::string head = std::string(CommandName(command)) + " failed";
  if (!outcome.step.empty()) head += " while " + TerminalSafe(outcome.step);
  if (!detail.empty()) head += ": " + detail;
  if (outcome.resultCode) {
    const std::string codeLine = std::to_string(*outcome.resultCode) + ": " + reason;
    return outcome.step.empty() && detail.empty() ? codeLine : head + "\n" + codeLine;
  }
  return head + (detail.empty() ? ": " + reason : std::string());
}

}  // namespace zev::cli
