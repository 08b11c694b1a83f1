#pragma once
// How a command went: what the dialog reports of its last command, and what
// it showed while it ran (its StatusLine texts, its message boxes) together
// with what crossed the wire, which also names a cause the report leaves
// without a code (a logic step whose box stopped answering).

#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/link_trace.h"

namespace zev::cli {

enum ExitCode {
  kExitPassed = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitNoConnection = 3,
  kExitBadFile = 4,
};

struct ShownBox {
  std::string text;
  std::string caption;
};

// Everything one command showed, gathered while it ran.
struct CommandObservation {
  Command command = Command::kConnect;
  std::vector<std::string> statusTexts;
  std::vector<ShownBox> boxes;
  LinkActivity::Counts link;
  // The command's button was disabled, so it was not pressed.
  bool buttonDisabled = false;
  // The Erase question was answered No.
  bool declined = false;
  // What the dialog itself reported for the command, when it was pressed.
  struct DialogReport {
    bool passed = false;
    int resultCode = 0;  // 0: passed, or a failure without a code
    bool fileProblem = false;
  };
  std::optional<DialogReport> dialog;
};

struct CommandOutcome {
  bool passed = false;
  // The exit status this outcome gives when it is the first failure.
  int exitCode = kExitPassed;
  // The ResultCode, when what was shown identifies it.
  std::optional<int> resultCode;
  // Why, in plain words (the ResultCode's meaning when there is one).
  std::string reason;
};

CommandOutcome ClassifyCommand(const CommandObservation& seen);

// The line written to standard error after a failed command:
// "-3001: the box did not answer", or "update failed: <reason>".
std::string FailureLine(Command command, const CommandOutcome& outcome);

// The texts the dialog's data exchange refuses a field with.
bool IsDataExchangeMessage(const std::string& text);

}  // namespace zev::cli
