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

CommandOutcome FlashVerdict(const Outcome& outcome) {
  CommandOutcome o;
  o.firmwareImage = outcome.firmwareImage;
  if (outcome.passed) {
    o.passed = true;
    return o;
  }
  o.exitCode = kExitFailed;
  const Failure& f = outcome.failure;
  if (f.declined) {
    o.reason = "Restore was declined; nothing was erased";
    return o;
  }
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

CommandOutcome RunFlashCommand(BoxSession& session, Command command, const FlashCommandInput& input,
                               BoxObserver& observer) {
  switch (command) {
    case Command::kVerify: return FlashVerdict(VerifyBox(session, observer));
    case Command::kBackup: {
      const BackupHeader header{"zevlink-cli", res::ProductVersion(), input.boxSerial,
                                BackupTimeText(std::time(nullptr))};
      std::optional<std::string> written;
      CommandOutcome o = FlashVerdict(BackupBox(session, input.file, header, observer, &written));
      o.fileSha256 = written;
      return o;
    }
    case Command::kRestore: {
      std::optional<std::string> read;
      const RestoreInput restore{input.file, input.boxSerial, input.otherBox, input.confirm, input.firmwareOnly};
      CommandOutcome o = FlashVerdict(RestoreBox(session, restore, observer, &read));
      o.fileSha256 = read;
      return o;
    }
    default: break;
  }
  CommandOutcome o;
  o.exitCode = kExitFailed;
  o.reason = std::string(CommandName(command)) + " is not a flash command";
  return o;
}

}  // namespace zev::cli
