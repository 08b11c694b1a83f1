#include "procedures/flash_procedures.h"

#include <algorithm>
#include <filesystem>

#include "firmware/firmware_update.h"
#include "firmware/maintenance_files.h"
#include "loader/version_codes.h"
#include "procedures/connection_loss.h"
#include "setup/setup_record.h"

namespace zev {

namespace {

// A file that cannot be used, with the words that say why.
Outcome FileFailure(Step step, const std::string& file, const std::string& why) {
  Outcome o;
  o.Fail(step, kOk, kOk, true);
  o.failure.file = file;
  o.failure.detail = why;
  return o;
}

// A loader request that failed, at the step and address the report names.
Outcome LoaderFailure(const FlashReport& report) {
  Step step = Step::kFlashWork;
  switch (report.step) {
    case FlashStep::kRead: step = Step::kFlashRead; break;
    case FlashStep::kErase: step = Step::kSectorErase; break;
    case FlashStep::kProgram: step = Step::kFlashProgram; break;
    case FlashStep::kMarker: step = Step::kMarkerProgram; break;
    default: break;
  }
  Outcome o;
  o.Fail(step, report.result);
  o.failure.address = report.address;
  return o;
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Turns the read-back's steps and units into the observer's reports: the
// flash step `progressStep` reports progress under `phase`, the others none.
class FlashReports {
 public:
  FlashReports(BoxObserver& observer, Phase phase, FlashStep progressStep)
      : m_observer(observer), m_phase(phase), m_progressStep(progressStep) {}

  FlashObserver Hooks(const std::function<void(FlashStep)>& onStep) {
    FlashObserver hooks;
    hooks.onStep = [this, onStep](FlashStep step) {
      m_step = step;
      if (onStep) onStep(step);
      if (step == m_progressStep) m_observer.OnProgress({m_phase, 0, 0});
    };
    hooks.onProgress = [this](uint64_t done, uint64_t total) {
      if (m_step == m_progressStep) m_observer.OnProgress({m_phase, done, total});
    };
    return hooks;
  }

 private:
  BoxObserver& m_observer;
  Phase m_phase;
  FlashStep m_progressStep;
  FlashStep m_step = FlashStep::kNone;
};

std::string BoxText(const std::string& serial) { return "box SN " + BackupHeaderValueText(serial); }

// The setup record at the start of the backup's setup span; nullopt when
// that span holds none (erased).
std::optional<SetupRecord> BackupSetupRecord(const BackupImage& image) {
  static_assert(kBackupSpans[0].address == kSetupSector && kBackupSpans[0].length >= kSetupRecordSize);
  SetupRecord record;
  std::copy_n(image.bytes[0].begin(), record.size(), record.begin());
  if (std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0xFF; })) return std::nullopt;
  return record;
}

}  // namespace

static Outcome VerifyBoxWatched(BoxSession& session, const MaintenanceFiles& files, BoxObserver& observer) {
  const std::string& dir = files.directory;
  const VersionCode newest = files.newestFirmware;
  if (newest == 0 || newest > 255) {
    observer.OnStatus(Status::kVerifyNoImage);
    return FileFailure(Step::kFindImage, "",
                       std::string("no firmware image: looked for ") + kFirmwareBaseName +
                           ".nnn (nnn three digits from 001 to 255) in " +
                           (dir.empty() ? std::string("the program's directory") : dir));
  }
  const std::string path = MaintenanceFilePath(dir, kFirmwareBaseName, newest);
  const std::string name = FileName(path);
  FlashReports reports(observer, Phase::kVerifyRead, FlashStep::kRead);
  const FlashReport report = VerifyFirmwareImage(session.Commands(), path, reports.Hooks([&](FlashStep step) {
    if (step == FlashStep::kRead) observer.OnStatus(Status::kVerifyReading);
  }));

  // The image named in the record is the copy compared, whatever lies on
  // disk by the time the record is written.
  const auto withImage = [&](Outcome o) {
    if (!report.imageSha256.empty()) o.firmwareImage = {path, report.imageSha256};
    return o;
  };
  if (report.result == kOk) {
    observer.OnStatus({Status::kVerifyMatches, name, newest});
    return withImage(Outcome::Pass());
  }
  if (report.difference) {
    observer.OnStatus({Status::kVerifyDiffers, name});
    Outcome o;
    o.Fail(Step::kCompare, kOk);
    o.failure.file = path;
    o.failure.address = report.difference->address;
    o.failure.expected = report.difference->expected;
    o.failure.found = report.difference->found;
    return withImage(o);
  }
  if (report.result == kBadImageFile) {
    observer.OnStatus({Status::kVerifyBadImage, name});
    return FileFailure(Step::kImageFile, path, report.fileProblem);
  }
  observer.OnStatus(Status::kVerifyReadFailed);
  return withImage(LoaderFailure(report));
}

static Outcome BackupBoxWatched(BoxSession& session, const std::string& file, const BackupHeader& header,
                                BoxObserver& observer, std::optional<std::string>& fileSha256) {
  FlashReports reports(observer, Phase::kBackupRead, FlashStep::kRead);
  const FlashReport report = BackupFlash(session.Commands(), file, header, reports.Hooks([&](FlashStep step) {
    if (step == FlashStep::kRead) observer.OnStatus(Status::kBackupReading);
    if (step == FlashStep::kWrite) observer.OnStatus({Status::kBackupWriting, file});
  }));
  fileSha256 = report.fileSha256;
  if (report.result == kOk) {
    observer.OnStatus({Status::kBackupWritePassed, file});
    return Outcome::Pass();
  }
  if (report.step == FlashStep::kWrite) {
    observer.OnStatus({Status::kBackupWriteFailed, file});
    return FileFailure(Step::kBackupWrite, file, report.fileProblem);
  }
  observer.OnStatus(Status::kBackupReadFailed);
  return LoaderFailure(report);
}

static Outcome RestoreBoxWatched(BoxSession& session, const RestoreInput& input, BoxObserver& observer,
                                 std::optional<std::string>& fileSha256) {
  const std::string& file = input.file;
  observer.OnStatus({Status::kRestoreReadingFile, file});
  // Read once: what is checked here, and asked about, is what goes into the box.
  BackupImage image;
  std::string problem;
  const bool read = ReadBackupFile(file, image, problem);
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
  if (input.firmwareOnly && noFirmware) {
    observer.OnStatus({Status::kRestoreBadFile, file});
    return FileFailure(Step::kBackupFile, file,
                       file + " holds no firmware: with --firmware-only the restore would only erase the box's firmware");
  }

  // Another box's setup record carries that box's MAC address: it goes in
  // with this box's own, made as Transmit makes it, so that no two boxes
  // ever answer to one MAC address.
  const std::optional<SetupRecord> setup = BackupSetupRecord(image);
  const bool ownMac = origin != BackupOrigin::kThisBox && !input.firmwareOnly && setup;
  if (ownMac) {
    SetupRecord record = *setup;
    if (const ResultCode r = PutSetupRecordMac(input.boxSerial, record); r != kOk) {
      observer.OnStatus({origin == BackupOrigin::kOtherBox ? Status::kRestoreOtherBox : Status::kRestoreNoHeader, file});
      Outcome o;
      o.Fail(Step::kBackupCheck, r);
      o.failure.file = file;
      return o;
    }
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

  if (!image.header || image.header->dataSha256.empty()) observer.OnNotice({NoticeKind::kBackupUnchecked, file});
  if (!input.confirm || !input.confirm(question)) {
    observer.OnStatus(Status::kRestoreDeclined);
    Outcome o;
    o.failure.declined = true;
    return o;
  }

  FlashReports reports(observer, Phase::kRestoreProgram, FlashStep::kProgram);
  const FlashReport report = RestoreFlash(session.Commands(), image, reports.Hooks([&](FlashStep step) {
    if (step == FlashStep::kErase) observer.OnStatus(Status::kRestoreErasing);
    if (step == FlashStep::kProgram) observer.OnStatus(Status::kRestoreProgramming);
  }), input.firmwareOnly ? RestoreParts::kFirmwareOnly : RestoreParts::kAll);
  if (report.result == kOk) {
    observer.OnStatus(Status::kRestoreProgramPassed);
    return Outcome::Pass();
  }
  observer.OnStatus(report.step == FlashStep::kErase ? Status::kRestoreEraseFailed : Status::kRestoreProgramFailed);
  return LoaderFailure(report);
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
