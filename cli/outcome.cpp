/*
 * Turns what one command showed into a CommandOutcome, and an outcome into the line written for
 * it. ClassifyCommand checks in a fixed order: a disabled button, a declined Erase, a missing
 * report, then the procedure's own report, which picks the exit status and builds the reason.
 * NoMaintenanceFiles and SplitMaintenanceFolders build bad-file outcomes for a search that fails
 * before a command can run. FailureLine then renders any of these outcomes, putting the result
 * code on a line of its own when a step or detail comes first.
 */
#include "cli/outcome.h"

#include "link/result_codes.h"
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

// Gives the code and then its meaning, as in "-3001: the box did not answer"; used for a cause
// that is added to the reason.
std::string CodeText(int code) { return std::to_string(code) + ": " + ResultCodeMeaning(code); }

}  // namespace

bool IsDataExchangeMessage(const std::string& text) {
  // rfind at position 0 is a prefix test, so any "Please enter no more than N ..." text matches
  // whatever N is.
  return text == "Invalid IP address!" || text.rfind("Please enter no more than ", 0) == 0;
}

CommandOutcome ClassifyCommand(const CommandObservation& seen) {
  // Only Connect maps a failure to kExitNoConnection; every other command gets kExitFailed here.
  const int failExit = seen.command == Command::kConnect ? kExitNoConnection : kExitFailed;
  if (seen.buttonDisabled) {
    // Update is offered whenever a version differs: disabled means there is
    // nothing to bring up to date. Any other command must have been runnable.
    if (seen.command == Command::kUpdate) return Passed();
    return Failed(failExit, std::string("the ") + CommandName(seen.command) + " button is not enabled");
  }
  // A declined Erase always exits 1, even for a command that failed nowhere.
  if (seen.declined) return Failed(kExitFailed, "Erase was declined; nothing was erased");
  if (!seen.report) return Failed(failExit, "the procedure did not report how the command went");

  const CommandObservation::ProcedureReport& d = *seen.report;
  if (d.passed) return Passed();

  // A lost connection is the cable's or the adapter's, whatever the command.
  CommandOutcome o = Failed(seen.command == Command::kConnect || d.resultCode == kConnectionLost ? kExitNoConnection
                            : d.fileProblem                                                     ? kExitBadFile
                                                                                                : kExitFailed,
                            "failed");
  // Step and detail are copied whatever the result code, because FailureLine shows them either
  // way.
  o.step = d.step;
  o.detail = d.detail;
  if (d.resultCode != 0) {
    o.resultCode = d.resultCode;
    o.reason = ResultCodeMeaning(d.resultCode);
    // The cause is added only when it differs from the result: kLogicProgramFailed with cause
    // kNoAnswer gives "the logic device could not be programmed (-3001: the box did not answer)".
    if (d.causeCode != 0 && d.causeCode != d.resultCode) o.reason += " (" + CodeText(d.causeCode) + ")";
    if (!d.difference.empty()) o.reason += ": " + d.difference;
  } else if (d.noLoader) {
    o.reason = "the box answered but reported no loader (loader version 0)";
  } else {
    // A refused setting: the dialog's message says which.
    for (const auto& b : seen.boxes) {
      // The first matching box wins; when none matches, the reason stays "failed".
      if (IsDataExchangeMessage(b.text)) {
        o.reason = "a setting was refused: " + b.text;
        break;
      }
    }
  }
  return o;
}

CommandOutcome NoMaintenanceFiles(const std::vector<std::string>& directories) {
  std::string where;
  for (size_t i = 0; i < directories.size(); ++i) {
    // For three directories this gives "a, b and c": ", " before each later entry except the last,
    // which takes " and ".
    if (i > 0) where += i + 1 == directories.size() ? " and " : ", ";
    where += directories[i].empty() ? std::string("the program's directory") : directories[i];
  }
  // An empty list still names the program's directory.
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
    // With neither a step nor a detail the line is just "code: reason"; otherwise the head comes
    // first and the code line follows it.
    return outcome.step.empty() && detail.empty() ? codeLine : head + "\n" + codeLine;
  }
  // Without a code, the reason follows the head only when there is no detail; with a detail, the
  // reason is not shown.
  return head + (detail.empty() ? ": " + reason : std::string());
}

}  // namespace zev::cli
