/*
 * Turns the loader's events into the words a front end shows: status lines, progress percentages,
 * notice texts with captions, and failure descriptions naming the step, file or address. Most
 * functions are stateless lookups. ProgressTexts keeps the last percentage it showed per stretch
 * and holds back repeats.
 */
#include "procedures/event_texts.h"

#include <cstdio>

#include "loader/version_codes.h"

namespace zev {

// Gives "" both for kCleared and for statuses whose text needs a file name. Those are built by the
// StatusPoint overload, which falls back here for everything else.
const char* StatusText(Status status) {
  switch (status) {
    case Status::kCleared: return "";
    case Status::kConnecting: return "Connecting to ZEV Loader ...";
    case Status::kConnectPassed: return "Connecting to ZEV Loader passed!";
    case Status::kConnectFailed: return "Connecting to ZEV loader failed!";
    case Status::kReadingVersions: return "Reading current versions, please wait.";
    case Status::kReadingVersionsPassed: return "Reading current versions passed!";
    case Status::kReadingVersionsFailed: return "Reading current versions failed!";
    case Status::kFirmwareErasing: return "Firmware: Erasing Flash ...";
    case Status::kFirmwareEraseFailed: return "Firmware: Erasing Flash ... failed!";
    case Status::kFirmwareProgramming: return "Firmware: Programming Flash ...";
    case Status::kFirmwareVerifying: return "Firmware: Verifying Flash ...";
    case Status::kFirmwareProgramPassed: return "Firmware: Programming Flash ... passed!";
    case Status::kFirmwareProgramFailed: return "Firmware: Programming Flash ... failed!";
    case Status::kLogicReadingFile: return "Logic: Reading JEDEC File ...";
    case Status::kLogicErasing: return "Logic: Erasing ...";
    case Status::kLogicProgramming: return "Logic: Programming ...";
    case Status::kLogicVerifying: return "Logic: Verifying ...";
    case Status::kUpdatePassed: return "Updating firmware and logic passed!";
    case Status::kUpdateFailed: return "Updating firmware and logic failed!";
    case Status::kErasing: return "Erasing Flash and EPLD ...";
    case Status::kErasingSectors: return "Erasing all flash sectors ...";
    case Status::kErasePassed: return "Erasing Flash and EPLD passed!";
    case Status::kEraseFailed: return "Erasing Flash and EPLD failed!";
    case Status::kWritingSetup: return "Writing setup data ....";
    case Status::kSetupPassed: return "Writing setup data passed";
    case Status::kSetupFailed: return "Writing setup data failed!";
    case Status::kStartingFirmware: return "Starting firmware please wait....";
    case Status::kVerifyNoImage: return "Verify: no firmware image to compare with!";
    case Status::kVerifyReading: return "Verify: Reading Flash ...";
    case Status::kVerifyReadFailed: return "Verify: Reading Flash ... failed!";
    case Status::kBackupReading: return "Backup: Reading Flash ...";
    case Status::kBackupReadFailed: return "Backup: Reading Flash ... failed!";
    case Status::kRestoreDeclined: return "Restore: declined, nothing was erased";
    case Status::kRestoreErasing: return "Restore: Erasing Flash ...";
    case Status::kRestoreEraseFailed: return "Restore: Erasing Flash ... failed!";
    case Status::kRestoreProgramming: return "Restore: Programming Flash ...";
    case Status::kRestoreProgramPassed: return "Restore: Programming Flash ... passed!";
    case Status::kRestoreProgramFailed: return "Restore: Programming Flash ... failed!";
    default: break;  // the points that name a file
  }
  return "";
}

std::string StatusText(const StatusPoint& point) {
  const std::string& file = point.file;
  switch (point.status) {
    case Status::kVerifyMatches:
      // The file and version come from the point; e.g. a match shows "Verify: Flash matches X
      // (firmware ...)".
      return "Verify: Flash matches " + file + " (firmware " + VersionText(point.version) + ")";
    case Status::kVerifyDiffers: return "Verify: Flash differs from " + file + "!";
    case Status::kVerifyBadImage: return "Verify: " + file + " is not a usable firmware image!";
    case Status::kBackupWriting: return "Backup: Writing " + file + " ...";
    case Status::kBackupWritePassed: return "Backup: Writing " + file + " ... passed!";
    case Status::kBackupWriteFailed: return "Backup: Writing " + file + " ... failed!";
    case Status::kRestoreReadingFile: return "Restore: Reading " + file + " ...";
    case Status::kRestoreBadFile: return "Restore: " + file + " is not a backup file that can be restored!";
    case Status::kRestoreNoHeader: return "Restore: " + file + " does not say which box it is the backup of!";
    case Status::kRestoreOtherBox: return "Restore: " + file + " is the backup of another box!";
    default: break;
  }
  return StatusText(point.status);
}

// A total of 0 counts as finished. Integer division truncates, so 3 done of 8 gives 300 / 8 = 37,
// and done above total is capped at 100.
unsigned ProgressPercent(const FlashEvent& event) {
  if (event.total == 0) return 100;
  const uint64_t percent = event.done * 100 / event.total;
  return percent > 100 ? 100u : static_cast<unsigned>(percent);
}

// The switch has no default, so a value outside the enum gets kCleared, whose text is "".
Status StretchStatus(Phase stretch) {
  switch (stretch) {
    case Phase::kFirmwareProgram: return Status::kFirmwareProgramming;
    case Phase::kLogicProgram: return Status::kLogicProgramming;
    case Phase::kLogicVerify: return Status::kLogicVerifying;
    case Phase::kVerifyRead: return Status::kVerifyReading;
    case Phase::kBackupRead: return Status::kBackupReading;
    case Phase::kRestoreProgram: return Status::kRestoreProgramming;
  }
  return Status::kCleared;
}

// Only kProgress events count, and only for the operation the stretch is about: programming for
// the program stretches and read-back for the read stretches.
bool ShowsProgress(const FlashEvent& event) {
  if (event.phase != FlashPhase::kProgress) return false;
  switch (event.stretch) {
    case Phase::kFirmwareProgram:
    case Phase::kLogicProgram:
    case Phase::kRestoreProgram: return event.operation == FlashOperation::kProgram;
    case Phase::kLogicVerify:
    case Phase::kVerifyRead:
    case Phase::kBackupRead: return event.operation == FlashOperation::kReadBack;
  }
  return false;
}

std::string ProgressText(const FlashEvent& event) {
  // For example, kLogicProgram with 5 of 10 done gives "Logic: Programming ... ( 50% )".
  return std::string(StatusText(StretchStatus(event.stretch))) + " ( " + std::to_string(ProgressPercent(event)) + "% )";
}

// Each kind has a fixed text with any detail added after a blank line. The lost-connection and
// unchecked-backup kinds build the detail into their own wording and return early, so it is not
// added twice.
std::string NoticeText(const Notice& notice) {
  std::string text;
  switch (notice.kind) {
    case NoticeKind::kCannotConnect: text = "Cannot connect to ZEV loader!"; break;
    case NoticeKind::kNoZev5: text = "There is no ZEV5 connected!"; break;
    case NoticeKind::kCommunicationFailed: text = "Communication with ZEV failed!"; break;
    case NoticeKind::kFirmwareUpdateFailed: text = "Firmware update failed!"; break;
    case NoticeKind::kTransferFailed: text = "Transfer failed!"; break;
    case NoticeKind::kUnknownLogicDevice: text = "Logic: Unknown ispLSI device type!"; break;
    case NoticeKind::kProgrammedVerifyFailed: text = "Logic: Fuse map programmed verification failed!"; break;
    case NoticeKind::kErasedVerifyFailed: text = "Logic: Fuse map erased verification failed!"; break;
    case NoticeKind::kUesVerifyFailed: text = "Logic: UES verify failed!"; break;
    case NoticeKind::kJedecCannotOpen: text = "Logic: Cannot open JEDEC file!"; break;
    case NoticeKind::kJedecNoMarker: text = "Logic: Illegal JEDEC file format!"; break;
    case NoticeKind::kJedecBadRow: text = "Illegal JEDEC file format!"; break;
    case NoticeKind::kJedecChecksum: text = "Logic: JEDEC file checksum error!"; break;
    case NoticeKind::kConnectionLost: return ConnectionLostText(notice.detail);
    case NoticeKind::kBackupUnchecked:
      return "Restore: the data of " + notice.detail +
             " cannot be checked: it gives no data_sha256 (written before backups did)";
  }
  if (!notice.detail.empty()) text += "\n\n" + notice.detail;
  return text;
}

// Only kTransferFailed gets a caption; every other kind gets nullptr.
const char* NoticeCaption(NoticeKind kind) { return kind == NoticeKind::kTransferFailed ? "Error" : nullptr; }

bool NoticeExclaims(NoticeKind kind) { return kind == NoticeKind::kTransferFailed; }

// Some names end in "with" or "at" because FailureStepText completes them with a file name or an
// address.
const char* StepName(Step step) {
  switch (step) {
    case Step::kNone: return "";
    case Step::kSettings: return "checking the settings";
    case Step::kOpenPort: return "opening the serial port";
    case Step::kNegotiation: return "agreeing a line speed with the loader";
    case Step::kIdentify: return "reading the box's versions";
    case Step::kNoLoader: return "finding a ZEV5 loader";
    case Step::kFirmwareFile: return "reading the firmware file";
    case Step::kFirmwareErase: return "erasing the firmware sectors";
    case Step::kFirmwareProgram: return "programming the firmware";
    case Step::kFirmwareReadBack: return "reading the programmed firmware back";
    case Step::kLogicFile: return "reading the logic (JEDEC) file";
    case Step::kLogicIsp: return "switching the logic device into ISP mode";
    case Step::kLogicDevice: return "checking the logic device type";
    case Step::kLogicErase: return "erasing the logic device";
    case Step::kLogicProgram: return "programming the logic device";
    case Step::kLogicVerify: return "verifying the logic device";
    case Step::kFlashErase: return "erasing the flash sectors";
    case Step::kSetup: return "writing the setup";
    case Step::kFindImage: return "finding the firmware image";
    case Step::kImageFile: return "reading the firmware image";
    case Step::kCompare: return "comparing flash with";
    case Step::kBackupWrite: return "writing the backup file";
    case Step::kBackupCheck: return "checking the backup file";
    case Step::kBackupFile: return "reading the backup file";
    case Step::kFlashRead: return "reading flash at";
    case Step::kSectorErase: return "erasing the sector at";
    case Step::kFlashProgram: return "programming flash at";
    case Step::kMarkerProgram: return "programming the valid marker at";
    case Step::kFlashWork: return "working on flash at";
    case Step::kConnectionLost: return "the connection to the box was lost";
  }
  return "";
}

namespace {

// Pads to `digits` upper-case hex digits after "0x": Hex(0x1A, 2) gives "0x1A" and Hex(0x4000, 8)
// gives "0x00004000". The 16-byte buffer holds 8 digits, the prefix and the terminator.
std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

}  // namespace

// An empty lostText gives "The connection to the box was lost." with no colon.
std::string ConnectionLostText(const std::string& lostText) {
  return "The connection to the box was lost" + (lostText.empty() ? std::string() : ": " + lostText) + ".";
}

std::string FailureStepText(const Failure& failure) {
  if (failure.step == Step::kConnectionLost) {
    // Named by the step it cut short; the code says that the connection went.
    Failure during = failure;
    during.step = failure.lostDuring;
    during.lostDuring = Step::kNone;
    return FailureStepText(during);
  }
  const std::string name = StepName(failure.step);
  switch (failure.step) {
    case Step::kCompare: return name + " " + failure.file;
    case Step::kFlashRead:
    case Step::kSectorErase:
    case Step::kFlashProgram:
    case Step::kMarkerProgram:
    // A missing address prints as 0x00000000; kFlashProgram at 0x10000 gives "programming flash at
    // 0x00010000".
    case Step::kFlashWork: return name + " " + Hex(failure.address.value_or(0), 8);
    default: break;
  }
  return name;
}

// A missing value prints as zero. Address 0x20 with 0xFF expected and 0x00 found gives "first
// difference at 0x00000020: expected 0xFF, found 0x00".
std::string FirstDifferenceText(const Failure& failure) {
  return "first difference at " + Hex(failure.address.value_or(0), 8) + ": expected " +
         Hex(failure.expected.value_or(0), 2) + ", found " + Hex(failure.found.value_or(0), 2);
}

std::string DifferenceText(const Failure& failure) { return "the box differs from the image: " + FirstDifferenceText(failure); }

// Returns a line only when it should be shown. Firmware and the per-step stretches show a
// percentage once, the first time it is reached. Logic stretches show every progress event.
std::optional<std::string> ProgressTexts::For(const FlashEvent& event) {
  const bool stepStretch = event.stretch == Phase::kVerifyRead || event.stretch == Phase::kBackupRead ||
                           event.stretch == Phase::kRestoreProgram;
  // A step of verify, backup and restore begins at 0 without showing it.
  if (stepStretch && event.phase == FlashPhase::kStarted) {
    // Setting 0 here also holds back a first 0% event and makes the next step's percentages start
    // fresh. m_firmwareShown is never reset by this method.
    m_stepShown = 0;
    return std::nullopt;
  }
  if (!ShowsProgress(event)) return std::nullopt;
  const unsigned percent = ProgressPercent(event);
  switch (event.stretch) {
    case Phase::kFirmwareProgram:
      // With 400 records there are about four events per percent, and only the first of each is
      // shown.
      if (percent == m_firmwareShown) return std::nullopt;
      m_firmwareShown = static_cast<uint16_t>(percent);
      break;
    case Phase::kLogicProgram:
    // Logic programming and verifying are not filtered, so each progress event gives a line.
    case Phase::kLogicVerify: break;
    case Phase::kVerifyRead:
    case Phase::kBackupRead:
    case Phase::kRestoreProgram:
      if (percent == m_stepShown) return std::nullopt;
      m_stepShown = percent;
      break;
  }
  // The switch has no default, so an unlisted stretch passes unfiltered to the text.
  return ProgressText(event);
}

}  // namespace zev
