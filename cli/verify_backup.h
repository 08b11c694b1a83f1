#pragma once
// verify, backup FILE and restore FILE as zevlink-cli runs them: the
// procedures (procedures/flash_procedures.h) on the run's session, and their
// outcome as the command line's verdict, with the step that failed (naming
// the address or file) and the ResultCode.

#include <functional>
#include <string>

#include "cli/cli_options.h"
#include "cli/outcome.h"
#include "loader/box_events.h"
#include "loader/box_session.h"

namespace zev::cli {

// True for the commands RunFlashCommand runs.
bool IsFlashCommand(Command command);

struct FlashCommandInput {
  // The backup file of backup and restore.
  std::string file;
  // The connected box's serial number, as Connect (or Current) read it:
  // backup names it in the file's header, restore compares the header with it.
  std::string boxSerial;
  // restore --other-box: a file without a backup header, or the backup of
  // another box, may be restored (after the question).
  bool otherBox = false;
  // restore --firmware-only: the firmware sectors alone.
  bool firmwareOnly = false;
  // Asked before restore erases anything; true to go on. Without it the
  // answer is No.
  std::function<bool(const std::string& question)> confirm;
};

// Runs `command` on the session; what it passes through goes to `observer`.
// Verify compares with the newest firmware image in the maintenance
// directory. For backup and restore the outcome's fileSha256 is their
// file's, as written or as read.
CommandOutcome RunFlashCommand(BoxSession& session, Command command, const FlashCommandInput& input,
                               BoxObserver& observer);

// A flash procedure's outcome as the command line's verdict.
CommandOutcome FlashVerdict(const Outcome& outcome);

}  // namespace zev::cli
