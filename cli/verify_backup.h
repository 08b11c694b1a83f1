#pragma once
// verify, backup FILE and restore FILE: commands the dialog has no buttons
// for. They run on a session's loader link once Connect has opened it, and report the way the dialog's own commands are reported: an
// outcome with the failing step (naming the address) and the ResultCode.

#include <functional>
#include <string>

#include "cli/cli_options.h"
#include "cli/outcome.h"
#include "firmware/firmware_update.h"
#include "loader/box_session.h"

namespace zev::cli {

// How these commands set the StatusLine; the text must show at once.
using StatusLineFn = std::function<void(const std::string&)>;
// How they show progress: the text, the opening text of its phase and the
// percentage, so that a front end need not read them back from the text.
using ProgressLineFn = std::function<void(const std::string& text, const std::string& phase, int percent)>;
struct FlashTexts {
  StatusLineFn status;
  ProgressLineFn progress;
};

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
  // Asked before restore erases anything; true to go on. Without it the
  // answer is No.
  std::function<bool(const std::string& question)> confirm;
};

// Runs `command` on the session's command set. Every StatusLine text,
// progress included, goes to `status`. Verify compares with the newest
// firmware image in the maintenance directory.
CommandOutcome RunFlashCommand(BoxSession& session, Command command, const FlashCommandInput& input,
                               const StatusLineFn& status, const ProgressLineFn& progress = nullptr);

}  // namespace zev::cli
