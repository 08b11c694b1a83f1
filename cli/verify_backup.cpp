/*
 * Dispatches the verify, backup and restore commands to their flash procedures on the run's box
 * session and packs the result for the command line. Backup gets a header stamped with the program
 * name, product version, box serial and the current time. Backup and restore also hand back the
 * SHA-256 of their file through the result. Any other command returns an empty result.
 */
#include "cli/verify_backup.h"

#include <ctime>

#include "firmware/backup_file.h"
#include "link/result_codes.h"
#include "procedures/event_texts.h"
#include "procedures/flash_procedures.h"
#include "resources/product_version.h"

namespace zev::cli {

bool IsFlashCommand(Command command) {
  return command == Command::kVerify || command == Command::kBackup || command == Command::kRestore;
}

FlashCommandResult RunFlashCommand(BoxSession& session, Command command, const FlashCommandInput& input,
                                   BoxObserver& observer) {
  switch (command) {
    // Verify produces no file, so its fileSha256 stays unset.
    case Command::kVerify: return {VerifyBox(session, input.files, observer), std::nullopt};
    case Command::kBackup: {
      // The header's time comes from the clock at the moment backup starts, formatted by
      // BackupTimeText.
      const BackupHeader header{"zevlink-cli", res::ProductVersion(), input.boxSerial,
                                BackupTimeText(std::time(nullptr))};
      FlashCommandResult r;
      // BackupBox fills r.fileSha256 through the pointer, so r must be built before the call and
      // returned afterwards.
      r.outcome = BackupBox(session, input.file, header, observer, &r.fileSha256);
      return r;
    }
    case Command::kRestore: {
      FlashCommandResult r;
      // The confirm callback goes to RestoreBox unchanged; restore calls it before erasing
      // anything.
      const RestoreInput restore{input.file, input.boxSerial, input.otherBox, input.confirm, input.firmwareOnly};
      r.outcome = RestoreBox(session, restore, observer, &r.fileSha256);
      return r;
    }
    default: break;
  }
  // Not a flash command: nothing ran, and the verdict says so.
  return {};
}

}  // namespace zev::cli
