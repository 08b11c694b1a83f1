#pragma once
// verify, backup FILE and restore FILE as zevlink-cli runs them: the
// procedures (procedures/flash_procedures.h) on the run's session, and their
// outcome as the command line's verdict, with the step that failed (naming
// the address or file) and the ResultCode.

#include <functional>
#include <optional>
#include <string>

#include "cli/cli_options.h"
#include "cli/verdict.h"
#include "firmware/maintenance_files.h"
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
  // The maintenance files as the run found them, for verify.
  MaintenanceFiles files;
  // Asked before restore erases anything; true to go on. Without it the
  // answer is No.
  std::function<bool(const std::string& question)> confirm;
};

struct FlashCommandResult {
  // Unset when `command` is not one of verify, backup and restore.
  std::optional<Outcome> outcome;
  // backup and restore: the SHA-256 of their file's bytes as written or
  // read, nullopt when none were.
  std::optional<std::string> fileSha256;
};

// Runs `command` on the session; what it passes through goes to `observer`.
// Verify compares with the newest firmware image of input.files.
FlashCommandResult RunFlashCommand(BoxSession& session, Command command, const FlashCommandInput& input,
                                   BoxObserver& observer);

}  // namespace zev::cli
