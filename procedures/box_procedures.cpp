/*
 * Runs each box command for a session and turns its course into status points, notices and one
 * Outcome. Each public entry wraps the front end's observer in a LossWatch and passes its Watched
 * helper's outcome through Finish. Connect retries open, negotiate and identify from a closed
 * link. Update runs the firmware, then the logic steps through LogicProcedure, then re-reads the
 * identity. Erase runs the logic steps and then every flash sector. Identity is copied, read and
 * written back only on success, and version fields are zeroed whenever what the box holds is no
 * longer known.
 */
#include "procedures/box_procedures.h"

#include "firmware/firmware_update.h"
#include "firmware/flash_layout.h"
#include "firmware/maintenance_files.h"
#include "logic/fuse_map.h"
#include "logic/logic_steps.h"
#include "procedures/flash_failure.h"
#include "procedures/logic_procedure.h"
#include "setup/setup_record.h"
#include "procedures/connection_loss.h"

namespace zev {

namespace {

// `&&` stops the chain at the first failing step. LogicProcedure records that step in `outcome`
// itself, so only ok is returned here.
bool UpdateLogic(BoxSession& session, const std::string& directory, VersionCode newestLogic,
                 const std::string& serialNumber, BoxObserver& observer, Outcome& outcome) {
  LogicProcedure steps(session, observer, outcome);
  const std::string base = LogicFileBaseName(serialNumber);
  const std::string path = MaintenanceFilePath(directory, base, newestLogic);
  FuseMap map;
  const bool ok = steps.ReadFuseMap(path, map) && steps.EnterIsp() && steps.CheckDevice() && steps.EraseDevice() &&
                  steps.Program(map) && steps.Verify(map) && steps.Sign(UesText(newestLogic));
  // A file failure gets the file's text in front of the reader's reason, for example "<path>:
  // <reason>". When the reason is empty, only the file text is used.
  if (outcome.failure.step == Step::kLogicFile) {
    // The file, and what is wrong with it where the reader said.
    const std::string why = outcome.failure.detail;
    outcome.failure.detail = MaintenanceFileText(directory, base, newestLogic) + (why.empty() ? "" : ": " + why);
  }
  // Also after a failed read: a box left in ISP mode by an earlier attempt
  // gets its logic back.
  steps.LeaveIsp();
  return ok;
}

// The update's step that `operation` stopped in; the valid marker is part of
// the programming.
Step FirmwareFailureStep(FlashOperation operation) {
  // kProgram and kMarker both fall through to kFirmwareProgram, as does any value not listed.
  switch (operation) {
    case FlashOperation::kFile: return Step::kFirmwareFile;
    case FlashOperation::kErase: return Step::kFirmwareErase;
    case FlashOperation::kReadBack: return Step::kFirmwareReadBack;
    case FlashOperation::kProgram:
    case FlashOperation::kMarker: break;
  }
  return Step::kFirmwareProgram;
}

}  // namespace

UpdateNeeds UpdateNeeded(VersionCode newestFirmware, VersionCode currentFirmware, VersionCode newestLogic,
                         VersionCode currentLogic) {
  // Any difference counts, so an older newest file than the box's also asks for an update.
  return {newestFirmware != currentFirmware, newestLogic != currentLogic};
}

std::string MaintenanceFileText(const std::string& dir, const std::string& base, VersionCode newest) {
  // An empty directory is named as not found. Version 0 means no file was found, and above 255 a
  // version cannot be used; only other versions give the real path.
  const std::string where = dir.empty() ? std::string("the program's directory (not found)") : dir;
  if (newest == 0) return "no " + base + ".nnn file in " + where;
  if (newest > 255) return base + "." + std::to_string(newest) + " in " + where + " is not a usable version";
  return MaintenanceFilePath(dir, base, newest);
}

static Outcome ConnectBoxWatched(BoxSession& session, const ConnectInput& input, TargetIdentity& identity, BoxObserver& observer) {
  LoaderLink& link = session.Link();
  ResultCode result = kOk;
  Step failedStep = Step::kNone;
  std::string openFailure;
  long openError = 0;
  {
    BusyScope busy(observer);
    observer.OnStatus(Status::kConnecting);
    for (int attempt = 0; attempt < input.attempts; ++attempt) {
      observer.OnConnectAttempt(attempt + 1, input.attempts);
      result = link.OpenLink(input.port, input.speed);
      if (result == kOk) {
        // Reading into a copy keeps `identity` unchanged when the read fails part-way.
        TargetIdentity read = identity;
        result = ReadTargetIdentity(session.Commands(), read);
        if (result == kOk) identity = read;
        // Set even on success; it is only read when result is not kOk.
        failedStep = Step::kIdentify;
      } else {
        openFailure = link.OpenFailureText();
        openError = link.Channel().LastError().code;
        // An open that failed without the port's own text is counted as failing speed negotiation,
        // not opening.
        failedStep = openFailure.empty() ? Step::kNegotiation : Step::kOpenPort;
      }
      if (result == kOk) {
        observer.OnIdentityRead();
        break;
      }
      // Every attempt starts from a closed link.
      link.CloseLink();
      // A port missing at the start may yet appear; one that went away
      // under an attempt was there, and the technician must hear of it now.
      if (result == kInterrupted || result == kConnectionLost) break;
    }
  }

  // A box that answered but reports loader version 0 fails as kNoLoader with result kOk, and the
  // link is closed just as on a connection failure.
  if (result != kOk || identity.loaderVersion == 0) {
    link.CloseLink();
    Outcome o;
    o.Fail(result != kOk ? failedStep : Step::kNoLoader, result);
    Notice notice{result != kOk ? NoticeKind::kCannotConnect : NoticeKind::kNoZev5, ""};
    // The port's own complaint says what the technician can do about it.
    if (result != kOk && failedStep == Step::kOpenPort) {
      notice.detail = openFailure;
      o.failure.detail = openFailure;
      o.failure.osError = openError;
      o.failure.file = input.port.name;
    } else if (result == kNoAnswer && failedStep == Step::kNegotiation) {
      notice.detail = link.NoAnswerHint();
    }
    observer.OnNotice(notice);
    observer.OnStatus(Status::kConnectFailed);
    return o;
  }
  observer.OnStatus(Status::kConnectPassed);
  return Outcome::Pass();
}

static Outcome ReadCurrentVersionsWatched(BoxSession& session, TargetIdentity& identity, BoxObserver& observer) {
  ResultCode result = kOk;
  {
    BusyScope busy(observer);
    observer.OnStatus(Status::kReadingVersions);
    // Same copy-then-assign as in Connect: `identity` is untouched unless the whole read
    // succeeded.
    TargetIdentity read = identity;
    result = ReadTargetIdentity(session.Commands(), read);
    if (result == kOk) {
      identity = read;
      observer.OnIdentityRead();
    }
  }
  // The failure is reported after the busy scope ends, so the notice comes outside the wait.
  if (result != kOk) {
    Outcome o;
    o.Fail(Step::kIdentify, result);
    observer.OnNotice({NoticeKind::kCommunicationFailed, ""});
    observer.OnStatus(Status::kReadingVersionsFailed);
    return o;
  }
  observer.OnStatus(Status::kReadingVersionsPassed);
  return Outcome::Pass();
}

static Outcome UpdateBoxWatched(BoxSession& session, const UpdateInput& input, TargetIdentity& identity, BoxObserver& observer) {
  BusyScope busy(observer);
  Outcome outcome;
  bool ok = true;
  // Both needs are decided from the identity as read before any programming starts.
  const UpdateNeeds needs =
      UpdateNeeded(input.newestFirmware, identity.firmwareVersion, input.newestLogic, identity.logicVersion);
  // Computed even when the firmware is current, but only used inside the firmware branch.
  const std::string imagePath = MaintenanceFilePath(input.filesDirectory, kFirmwareBaseName, input.newestFirmware);
  if (needs.firmware) {
    const FlashResult result =
        UpdateFirmware(session.Commands(), imagePath, &observer,
                       FirmwareUpdateOptions{.mergeRecords = input.mergeRecords, .verify = input.verify});
    // The image's hash is kept whenever the update produced one, also when a later stage failed.
    if (result.sha256) {
      outcome.firmwareImage = {imagePath, *result.sha256};
    }
    if (!result.Passed()) {
      const Step step = FirmwareFailureStep(result.operation);
      // The file, told as verify tells it; by the version looked for when
      // no file of it could be named.
      if (FailFlash(outcome, step, result) && step == Step::kFirmwareFile && result.file.empty()) {
        outcome.failure.detail = MaintenanceFileText(input.filesDirectory, kFirmwareBaseName, input.newestFirmware);
        outcome.failure.line.reset();
      }
      observer.OnNotice({NoticeKind::kFirmwareUpdateFailed, ""});
      ok = false;
    }
  }
  // The logic is skipped after a failed firmware update.
  if (ok && needs.logic) {
    ok = UpdateLogic(session, input.filesDirectory, input.newestLogic, identity.serialNumber, observer, outcome);
  }
  // The versions are re-read only after every needed part passed; a failed re-read turns the whole
  // update into a failure.
  if (ok) {
    TargetIdentity read = identity;
    const ResultCode result = ReadTargetIdentity(session.Commands(), read);
    if (result == kOk) {
      identity = read;
      observer.OnIdentityRead();
      observer.OnStatus(Status::kUpdatePassed);
      outcome.passed = true;
    } else {
      outcome.Fail(Step::kIdentify, result);
      ok = false;
    }
  }
  if (!ok) {
    observer.OnStatus(Status::kUpdateFailed);
    // Zeroed on any failure so neither part counts as current, which makes UpdateNeeded ask for
    // both again.
    identity.firmwareVersion = 0;
    identity.logicVersion = 0;
  }
  return outcome;
}

static Outcome EraseBoxWatched(BoxSession& session, TargetIdentity& identity, BoxObserver& observer) {
  BusyScope busy(observer);
  Outcome outcome;
  observer.OnStatus(Status::kErasing);
  LogicProcedure steps(session, observer, outcome);
  // LeaveIsp runs whatever the chain's result was. The logic version is zeroed since the device
  // may be erased or half-erased.
  const bool logicOk = steps.EnterIsp() && steps.CheckDevice() && steps.EraseDevice();
  steps.LeaveIsp();
  identity.logicVersion = 0;
  // With the link lost, no sector erase is tried. Both versions are zeroed and the logic part's
  // recorded failure stands.
  if (session.Link().Lost()) {
    identity.firmwareVersion = 0;
    observer.OnStatus(Status::kEraseFailed);
    return outcome;
  }

  observer.OnStatus(Status::kErasingSectors);
  // The flash goes whatever became of the logic device.
  ResultCode result = kOk;
  uint32_t failedSector = 0;
  // Stops at the first sector that fails and remembers it for the outcome.
  for (const uint32_t sector : kEraseSectors) {
    result = session.Commands().EraseSector(sector);
    if (result != kOk) {
      failedSector = sector;
      break;
    }
  }
  // Zeroed even when no sector was erased, since a partial erase leaves the firmware unknown.
  identity.firmwareVersion = 0;

  if (logicOk && result == kOk) {
    observer.OnStatus(Status::kErasePassed);
    outcome.passed = true;
    return outcome;
  }
  // A failed logic part has noted itself already.
  if (result != kOk) {
    // The sector address is attached only when Fail returns true for this flash failure.
    if (outcome.Fail(Step::kFlashErase, result)) outcome.failure.address = failedSector;
  }
  observer.OnStatus(Status::kEraseFailed);
  return outcome;
}

static Outcome TransmitSetupWatched(BoxSession& session, const SetupInput& input, BoxObserver& observer) {
  std::string fileProblem;
  std::optional<StoredConfiguration> stored;
  ResultCode result = kOk;
  {
    // The busy scope closes before the outcome is built, so the status and notice after it come
    // outside the wait.
    BusyScope busy(observer);
    observer.OnStatus(Status::kWritingSetup);
    result = WriteSetup(session.Commands(), input.ip, input.mask, input.gateway, input.host, input.configFile,
                        &fileProblem, &stored);
  }
  if (result == kOk) {
    observer.OnStatus(Status::kSetupPassed);
    Outcome passed = Outcome::Pass();
    passed.storedConfiguration = stored;
    return passed;
  }
  Outcome o;
  o.storedConfiguration = stored;
  // The fileProblem flag is set only for a bad configuration or register file, and only then is
  // the configuration file named.
  o.Fail(Step::kSetup, result, kOk, result == kBadConfigFile || result == kBadRegisterFile);
  // The notice says only that it failed; which file, and why, goes where
  // the details are read.
  o.failure.detail = fileProblem;
  if (o.failure.fileProblem) o.failure.file = input.configFile;
  observer.OnStatus(Status::kSetupFailed);
  observer.OnNotice({NoticeKind::kTransferFailed, ""});
  return o;
}

void HandBackBox(BoxSession& session, BoxObserver& observer) {
  // A link that was never opened or already closed has no firmware to start.
  if (!session.Link().IsOpen()) return;
  BusyScope busy(observer);
  observer.OnStatus(Status::kStartingFirmware);
  // Goes out even after a stop request. Nothing to report if it fails.
  HandBackScope handBack(session.Stop());
  session.Commands().StartFirmware();
  session.Link().CloseLink();
}

// Every public command runs its Watched helper through a LossWatch around the front end's observer
// and returns what Finish makes of the outcome.
Outcome ConnectBox(BoxSession& session, const ConnectInput& input, TargetIdentity& identity, BoxObserver& front) {
  LossWatch observer(session, front);
  return observer.Finish(ConnectBoxWatched(session, input, identity, observer));
}

Outcome ReadCurrentVersions(BoxSession& session, TargetIdentity& identity, BoxObserver& front) {
  LossWatch observer(session, front);
  return observer.Finish(ReadCurrentVersionsWatched(session, identity, observer));
}

Outcome UpdateBox(BoxSession& session, const UpdateInput& input, TargetIdentity& identity, BoxObserver& front) {
  LossWatch observer(session, front);
  return observer.Finish(UpdateBoxWatched(session, input, identity, observer));
}

Outcome EraseBox(BoxSession& session, TargetIdentity& identity, BoxObserver& front) {
  LossWatch observer(session, front);
  return observer.Finish(EraseBoxWatched(session, identity, observer));
}

Outcome TransmitSetup(BoxSession& session, const SetupInput& input, BoxObserver& front) {
  LossWatch observer(session, front);
  return observer.Finish(TransmitSetupWatched(session, input, observer));
}

}  // namespace zev
