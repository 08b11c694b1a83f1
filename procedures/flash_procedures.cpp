/*
 * Runs verify, backup and restore on a connected session and turns each flash result into one
 * Outcome. Each public entry puts a LossWatch between the procedure and the front end, runs the
 * matching Watched function with that watch as its observer, and passes the outcome through the
 * watch's Finish. Each Watched function reports a StatusLine point before it returns, then builds
 * its failure through FailFlash, FileFailure or LoaderFailure. Restore reads the backup once,
 * checks whose it is, may give its setup record this box's MAC, asks the front end, and only then
 * erases and programs.
 */
#include "procedures/flash_procedures.h"

#include <algorithm>
#include <filesystem>

#include "firmware/firmware_update.h"
#include "firmware/flash_readback.h"
#include "firmware/maintenance_files.h"
#include "loader/version_codes.h"
#include "procedures/connection_loss.h"
#include "procedures/flash_failure.h"
#include "setup/setup_record.h"

namespace zev {

namespace {

// A file that cannot be used, with the words that say why.
Outcome FileFailure(Step step, const std::string& file, const std::string& why) {
  Outcome o;
  // Code and cause are both kOk and fileProblem is set, so the failure is told by the file and the
  // words in detail.
  o.Fail(step, kOk, kOk, true);
  o.failure.file = file;
  o.failure.detail = why;
  return o;
}

// A loader request of verify, backup or restore that failed, at the step its
// operation names. These steps always name an address: 0 where the request
// that failed (settling the line) had none of its own.
Outcome LoaderFailure(FlashResult result) {
  // kFile keeps kFlashWork; every other operation names its own flash step.
  Step step = Step::kFlashWork;
  switch (result.operation) {
    case FlashOperation::kReadBack: step = Step::kFlashRead; break;
    case FlashOperation::kErase: step = Step::kSectorErase; break;
    case FlashOperation::kProgram: step = Step::kFlashProgram; break;
    case FlashOperation::kMarker: step = Step::kMarkerProgram; break;
    case FlashOperation::kFile: break;
  }
  // With an absent address set to 0, FailFlash's address branch always records an address for
  // these steps.
  if (!result.address) result.address = 0;
  Outcome o;
  // The return is not checked: a fresh outcome has no earlier failure, so this one is recorded.
  FailFlash(o, step, result);
  return o;
}

// "/m/ZVFWIMG5.102" gives "ZVFWIMG5.102", the name the status texts show.
std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string BoxText(const std::string& serial) { return "box SN " + BackupHeaderValueText(serial); }

// The setup record at the start of the backup's setup span; nullopt when
// that span holds none (erased).
std::optional<SetupRecord> BackupSetupRecord(const BackupImage& image) {
  // Ties the first backup span to the setup sector and makes it at least a record long, so the
  // record is read from the start of bytes[0].
  static_assert(kBackupSpans[0].address == kSetupSector && kBackupSpans[0].length >= kSetupRecordSize);
  SetupRecord record;
  std::copy_n(image.bytes[0].begin(), record.size(), record.begin());
  // A span of all 0xFF bytes is erased flash and holds no record.
  if (std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0xFF; })) return std::nullopt;
  return record;
}

}  // namespace

static Outcome VerifyBoxWatched(BoxSession& session, const MaintenanceFiles& files, BoxObserver& observer) {
  const std::string& dir = files.directory;
  const VersionCode newest = files.newestFirmware;
  // A code of 0 means no image was found. Anything above 255 cannot name a file numbered 001 to
  // 255.
  if (newest == 0 || newest > 255) {
    observer.OnStatus(Status::kVerifyNoImage);
    return FileFailure(Step::kFindImage, "",
                       std::string("no firmware image: looked for ") + kFirmwareBaseName +
                           ".nnn (nnn three digits from 001 to 255) in " +
                           (dir.empty() ? std::string("the program's directory") : dir));
  }
  const std::string path = MaintenanceFilePath(dir, kFirmwareBaseName, newest);
  const std::string name = FileName(path);
  // The watch is passed as the observer, so progress and statuses from the comparison reach the
  // front end through it.
  const FlashResult result = VerifyFirmwareImage(session.Commands(), path, &observer);

  // The image named in the record is the copy compared, whatever lies on
  // disk by the time the record is written.
  const auto withImage = [&](Outcome o) {
    // The image is recorded only when a digest was taken; the bad-image branch below returns
    // without one.
    if (result.sha256) o.firmwareImage = {path, *result.sha256};
    return o;
  };
  if (result.Passed()) {
    observer.OnStatus({Status::kVerifyMatches, name, newest});
    return withImage(Outcome::Pass());
  }
  // The difference is tested before the code, so a mismatch fails at kCompare, which FailFlash
  // records without a code.
  if (result.difference) {
    observer.OnStatus({Status::kVerifyDiffers, name});
    Outcome o;
    FailFlash(o, Step::kCompare, result);
    return withImage(o);
  }
  if (result.code == kBadImageFile) {
    observer.OnStatus({Status::kVerifyBadImage, name});
    Outcome o;
    FailFlash(o, Step::kImageFile, result);
    return o;
  }
  observer.OnStatus(Status::kVerifyReadFailed);
  return withImage(LoaderFailure(result));
}

static Outcome BackupBoxWatched(BoxSession& session, const std::string& file, const BackupHeader& header,
                                BoxObserver& observer, std::optional<std::string>& fileSha256) {
  const FlashResult result = BackupFlash(session.Commands(), file, header, &observer);
  // The digest is handed back whether or not the backup passed.
  fileSha256 = result.sha256;
  if (result.Passed()) {
    observer.OnStatus({Status::kBackupWritePassed, file});
    return Outcome::Pass();
  }
  // A kFile failure is the file's writing, told in words at kBackupWrite. Any other operation is a
  // failed read of the box.
  if (result.operation == FlashOperation::kFile) {
    observer.OnStatus({Status::kBackupWriteFailed, file});
    Outcome o;
    FailFlash(o, Step::kBackupWrite, result);
    return o;
  }
  observer.OnStatus(Status::kBackupReadFailed);
  return LoaderFailure(result);
}

static Outcome RestoreBoxWatched(BoxSession& session, const RestoreInput& input, BoxObserver& observer,
                                 std::optional<std::string>& fileSha256) {
  const std::string& file = input.file;
  observer.OnStatus({Status::kRestoreReadingFile, file});
  // Read once: what is checked here, and asked about, is what goes into the box.
  BackupImage image;
  std::string problem;
  const bool read = ReadBackupFile(file, image, problem);
  // Taken before the read is checked, so a failed read still hands back whatever digest the image
  // holds.
  fileSha256 = image.fileSha256;
  if (!read) {
    observer.OnStatus({Status::kRestoreBadFile, file});
    return FileFailure(Step::kBackupFile, file, problem);
  }

  const BackupOrigin origin = OriginOf(image, input.boxSerial);
  const std::string connected = BoxText(input.boxSerial);
  const std::string taken =
      image.header ? BoxText(image.header->serial) + " taken " + BackupHeaderValueText(image.header->time) : std::string();
  const char* const anyway = ": give --other-box to restore it all the same";
  // Without otherBox, a file of unknown or other origin stops at kBackupCheck before any flash
  // request is made.
  if (origin == BackupOrigin::kUnknown && !input.otherBox) {
    observer.OnStatus({Status::kRestoreNoHeader, file});
    return FileFailure(Step::kBackupCheck, file,
                       file + " has no backup header naming the box and the time it was taken (not written by "
                              "backup, or by an earlier version)" + anyway);
  }
  if (origin == BackupOrigin::kOtherBox && !input.otherBox) {
    observer.OnStatus({Status::kRestoreOtherBox, file});
    return FileFailure(Step::kBackupCheck, file,
                       file + " is the backup of " + taken + ", not of the connected " + connected + anyway);
  }

  const bool noFirmware = HoldsNoFirmware(image);
  // With firmwareOnly, such a file would only erase the box's firmware, so it is refused as a bad
  // file.
  if (input.firmwareOnly && noFirmware) {
    observer.OnStatus({Status::kRestoreBadFile, file});
    return FileFailure(Step::kBackupFile, file,
                       file + " holds no firmware: with --firmware-only the restore would only erase the box's firmware");
  }

  // Another box's setup record carries that box's MAC address: it goes in
  // with this box's own, made as Transmit makes it, so that no two boxes
  // ever answer to one MAC address.
  const std::optional<SetupRecord> setup = BackupSetupRecord(image);
  // The MAC is replaced only for a whole restore from a file not of this box that holds a setup
  // record. A firmware-only restore never touches the setup sector.
  const bool ownMac = origin != BackupOrigin::kThisBox && !input.firmwareOnly && setup;
  if (ownMac) {
    SetupRecord record = *setup;
    if (const ResultCode r = PutSetupRecordMac(input.boxSerial, record); r != kOk) {
      // The failure's status is the one for the origin that brought the restore here.
      observer.OnStatus({origin == BackupOrigin::kOtherBox ? Status::kRestoreOtherBox : Status::kRestoreNoHeader, file});
      Outcome o;
      o.Fail(Step::kBackupCheck, r);
      o.failure.file = file;
      return o;
    }
    // The changed record is written back into the image, so the bytes programmed carry this box's
    // MAC.
    std::copy(record.begin(), record.end(), image.bytes[0].begin());
  }

  std::string question;
  switch (origin) {
    case BackupOrigin::kThisBox: question = "Restore the backup of " + taken; break;
    case BackupOrigin::kOtherBox: question = "Restore the backup of " + taken + " into " + connected; break;
    case BackupOrigin::kUnknown:
      question = "Restore " + file + ", which has no backup header (box and time unknown), into " + connected;
      break;
  }
  if (input.firmwareOnly) {
    // The question's opening "Restore" is swapped out: "Restore the backup of X" becomes "Restore
    // the firmware alone from the backup of X, keeping …".
    question = "Restore the firmware alone from" + question.substr(std::string("Restore").size()) +
               ", keeping the box's own network setup and MAC address";
  } else if (origin != BackupOrigin::kThisBox) {
    const std::string whose = origin == BackupOrigin::kOtherBox ? "of " + BoxText(image.header->serial)
                                                                : "that " + file + " holds";
    question += setup ? ", with the network setup " + whose + " (IP address " + SetupRecordIpText(*setup) +
                            ") and the MAC address of the connected " + connected
                      : ", which holds no network setup: the box is left without one";
  }
  if (noFirmware) question += "; the backup holds no firmware: the box is left without one";
  question += " ?";

  // The notice comes before the question, so the user knows the file's data is unchecked when
  // answering.
  if (!image.header || image.header->dataSha256.empty()) observer.OnNotice({NoticeKind::kBackupUnchecked, file});
  // An unset confirm counts as No. A declined outcome sets only declined, so its step stays kNone.
  if (!input.confirm || !input.confirm(question)) {
    observer.OnStatus(Status::kRestoreDeclined);
    Outcome o;
    o.failure.declined = true;
    return o;
  }

  const FlashResult result = RestoreFlash(session.Commands(), image, &observer,
                                          input.firmwareOnly ? RestoreParts::kFirmwareOnly : RestoreParts::kAll);
  if (result.Passed()) {
    observer.OnStatus(Status::kRestoreProgramPassed);
    return Outcome::Pass();
  }
  // The status tells an erase failure apart from a failure while programming.
  observer.OnStatus(result.operation == FlashOperation::kErase ? Status::kRestoreEraseFailed
                                                               : Status::kRestoreProgramFailed);
  return LoaderFailure(result);
}

Outcome VerifyBox(BoxSession& session, const MaintenanceFiles& files, BoxObserver& front) {
  LossWatch observer(session, front);
  return observer.Finish(VerifyBoxWatched(session, files, observer));
}

Outcome BackupBox(BoxSession& session, const std::string& file, const BackupHeader& header, BoxObserver& front,
                  std::optional<std::string>* fileSha256) {
  LossWatch observer(session, front);
  std::optional<std::string> digest;
  Outcome outcome = observer.Finish(BackupBoxWatched(session, file, header, observer, digest));
  // The digest is copied out only when the caller asked for it.
  if (fileSha256 != nullptr) *fileSha256 = digest;
  return outcome;
}

Outcome RestoreBox(BoxSession& session, const RestoreInput& input, BoxObserver& front,
                   std::optional<std::string>* fileSha256) {
  LossWatch observer(session, front);
  std::optional<std::string> digest;
  Outcome outcome = observer.Finish(RestoreBoxWatched(session, input, observer, digest));
  if (fileSha256 != nullptr) *fileSha256 = digest;
  return outcome;
}

}  // namespace zev
