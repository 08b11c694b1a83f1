#pragma once
// verify, backup FILE and restore FILE: commands the dialog has no buttons
// for. They run on the process's loader link once the dialog's Connect has
// opened it, and report the way the dialog's own commands are reported: an
// outcome with the failing step (naming the address) and the ResultCode.

#include <string>

#include "cli/cli_options.h"
#include "cli/outcome.h"
#include "firmware/firmware_update.h"

namespace zev::cli {

// True for the commands RunFlashCommand runs.
bool IsFlashCommand(Command command);

// Runs `command` on LoaderCommands::Instance(), with `file` the backup file
// of backup and restore. Every StatusLine text, progress included, goes to
// `status`. Verify compares with the newest firmware image in the
// maintenance directory.
CommandOutcome RunFlashCommand(Command command, const std::string& file, const StatusLineFn& status);

}  // namespace zev::cli
