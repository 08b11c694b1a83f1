#include "procedures/flash_procedures.h"

#include <filesystem>

#include "firmware/firmware_update.h"
#include "firmware/maintenance_files.h"
#include "loader/version_codes.h"
#include "procedures/connection_loss.h"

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

}  // namespace

static Outcome VerifyBoxWatched(BoxSession& session, BoxObserver& observer) {
  const VersionCode newest = FindNewestVersion(kFirmwareBaseName);
  if (newest == 0 || newest > 255) {
    const std::string dir = MaintenanceDirectory();
    observer.OnStatus(Status::kVerifyNoImage);
    return FileFailure(Step::kFindImage, "",
                       std::string("no firmware image: looked for ") + kFirmwareBaseName +
                           ".nnn (nnn three digits from 001 to 255) in " +
                           (dir.empty() ? std::string("the program's directory") : dir));
  }
  const std::string path = MaintenanceFilePath(kFirmwareBaseName, newest);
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

static Outcome BackupBoxWatched(BoxSession& session, const std::string& file, const BackupHeader& header, BoxObserver& observer) {
  FlashReports reports(observer, Phase::kBackupRead, FlashStep::kRead);
  const FlashReport report = BackupFlash(session.Commands(), file, header, reports.Hooks([&](FlashStep step) {
    if (step == FlashStep::kRead) observer.OnStatus(Status::kBackupReading);
    if (step == FlashStep::kWrite) observer.OnStatus({Status::kBackupWriting, file});
  }));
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

static Outcome RestoreBoxWatched(BoxSession& session, const RestoreInput& input, BoxObserver& observer) {
  const std::string& file = input.file;
  observer.OnStatus({Status::kRestoreReadingFile, file});
  // Read once: what is checked here, and asked about, is what goes into the box.
  BackupImage image;
  std::string problem;
  if (!ReadBackupFile(file, image, problem)) {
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

  std::string question;
  switch (origin) {
    case BackupOrigin::kThisBox: question = "Restore the backup of " + taken + " ?"; break;
    case BackupOrigin::kOtherBox: question = "Restore the backup of " + taken + " into " + connected + " ?"; break;
    case BackupOrigin::kUnknown:
      question = "Restore " + file + ", which has no backup header (box and time unknown), into " + connected + " ?";
      break;
  }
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
  }));
  if (report.result == kOk) {
    observer.OnStatus(Status::kRestoreProgramPassed);
    return Outcome::Pass();
  }
  observer.OnStatus(report.step == FlashStep::kErase ? Status::kRestoreEraseFailed : Status::kRestoreProgramFailed);
  return LoaderFailure(report);
}

Outcome VerifyBox(BoxSession& session, BoxObserver& front) {
  LossWatch observer(session, front);
  return observer.Finish(VerifyBoxWatched(session, observer));
}

Outcome BackupBox(BoxSession& session, const std::string& file, const BackupHeader& header, BoxObserver& front) {
  LossWatch observer(session, front);
  return observer.Finish(BackupBoxWatched(session, file, header, observer));
}

Outcome RestoreBox(BoxSession& session, const RestoreInput& input, BoxObserver& front) {
  LossWatch observer(session, front);
  return observer.Finish(RestoreBoxWatched(session, input, observer));
}

}  // namespace zev
