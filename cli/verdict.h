#pragma once
// How a command went: the outcome its procedure returned decides, as it
// does for the window's buttons, read from its failure record; what it
// showed while it ran (its StatusLine texts, its message boxes) and what
// crossed the wire are kept for the record, never read for a verdict.

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "loader/box_events.h"

namespace zev::cli {

enum ExitCode {
  kExitPassed = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitNoConnection = 3,
  kExitBadFile = 4,
  // Stopped by Ctrl-C, SIGTERM or SIGHUP.
  kExitInterrupted = 130,
};

struct CommandOutcome {
  bool passed = false;
  // The exit status this outcome gives when it is the first failure.
  int exitCode = kExitPassed;
  // The ResultCode, when what was shown identifies it.
  std::optional<int> resultCode;
  // Why, in plain words (the ResultCode's meaning when there is one).
  std::string reason;
  // The step that failed, in words ("programming the logic device").
  std::string step;
  std::string detail;
  // The firmware image the command compared, as it read it (verify).
  FileUsed firmwareImage;
  // backup and restore: the SHA-256 of their file's bytes as written or
  // read, nullopt when none were.
  std::optional<std::string> fileSha256;
};

// One command as the run saw it end.
struct CommandRun {
  Command command = Command::kConnect;
  // The window would have the command's button disabled, so it was not run.
  bool buttonDisabled = false;
  // What the command's procedure returned, when it ran; a question answered
  // No is a failure whose record says `declined`, a setting refused before
  // anything was sent one at Step::kSettings.
  std::optional<Outcome> outcome;
};

// The one verdict on a command: exit status, step, code, reason and the
// files it worked from, from its failure record alone.
CommandOutcome Verdict(const CommandRun& run);


// Update with no firmware and no logic file to compare the box with.
// `directories`: every one looked in, in order.
CommandOutcome NoMaintenanceFiles(const std::vector<std::string>& directories);

// Update refused because the search found the maintenance files split over
// two folders (`why` names them).
CommandOutcome SplitMaintenanceFolders(const std::string& why);

// What is written to standard error after a failed command: a line naming
// the step when the procedure named one ("update failed while programming
// the logic device"), then "-5006: <meaning> (-3001: <meaning>)"; a failure
// without a code is one line, "connect failed while <step>: <reason>".
std::string FailureLine(Command command, const CommandOutcome& outcome);

}  // namespace zev::cli
