/*
 * The logic-device steps of Update and Erase, each driving the loader commands and folding the
 * result into one FlashResult. A step passes, or names its operation, its own code, the loader
 * command's code as cause, and for the row loops the row index. Program and Verify walk all
 * kFuseRows rows in order and stop at the first failure; each row is reported to the observer as
 * progress first. The caller must run them in order: ISP on, type check, erase, program, verify,
 * sign, ISP off. Only then does the signature, which carries the logic version, go on.
 */
#include "logic/logic_steps.h"

#include "loader/loader_commands.h"

namespace zev {

namespace {

// Only the operation is set; every other field keeps FlashResult's defaults.
FlashResult Passed(FlashOperation operation) {
  FlashResult r;
  r.operation = operation;
  return r;
}

// `cause` stays kOk when the step's own comparison failed rather than a loader command. `row` is
// given only by the per-row steps.
FlashResult Failed(FlashOperation operation, NoticeKind notice, ResultCode code, ResultCode cause = kOk,
                   std::optional<int> row = std::nullopt) {
  FlashResult r;
  r.operation = operation;
  r.notice = notice;
  r.code = code;
  r.cause = cause;
  r.row = row;
  return r;
}

}  // namespace

FlashResult SetLogicIsp(LoaderCommands& commands, uint8_t mode) {
  const ResultCode r = commands.SetIspMode(mode);
  // The loader's code is kept as the cause under the step's own kLogicIspFailed.
  return r == kOk ? Passed(FlashOperation::kFile)
                  : Failed(FlashOperation::kFile, NoticeKind::kCommunicationFailed, kLogicIspFailed, r);
}

FlashResult CheckLogicDeviceType(LoaderCommands& commands) {
  uint8_t identifier = 0;
  const ResultCode r = commands.ReadLogicDeviceId(identifier);
  // A command failure and a wrong device type share kLogicDeviceUnknown. Only the notice and the
  // cause tell them apart, and the wrong type has no cause.
  if (r != kOk) return Failed(FlashOperation::kFile, NoticeKind::kCommunicationFailed, kLogicDeviceUnknown, r);
  return identifier == kLogicDeviceType ? Passed(FlashOperation::kFile)
                                        : Failed(FlashOperation::kFile, NoticeKind::kUnknownLogicDevice, kLogicDeviceUnknown);
}

FlashResult EraseLogicFuses(LoaderCommands& commands) {
  const ResultCode r = commands.EraseLogic();
  return r == kOk ? Passed(FlashOperation::kErase)
                  : Failed(FlashOperation::kErase, NoticeKind::kCommunicationFailed, kLogicEraseFailed, r);
}

FlashResult ProgramLogicFuses(LoaderCommands& commands, const FuseMap& map, BoxObserver* observer) {
  const FlashEvents events(observer, Phase::kLogicProgram);
  events.Started(FlashOperation::kProgram);
  for (int i = 0; i < kFuseRows; ++i) {
    const ResultCode r = commands.ProgramLogicRow(static_cast<uint8_t>(i), map.rows[static_cast<size_t>(i)]);
    // Progress goes out before `r` is checked, so a failing row is also counted. With row 40
    // failing, the last progress is 40 of 134.
    events.Progress(FlashOperation::kProgram, static_cast<uint64_t>(i), kFuseRows);
    if (r != kOk) {
      events.Failed(FlashOperation::kProgram, static_cast<uint32_t>(i));
      return Failed(FlashOperation::kProgram, NoticeKind::kCommunicationFailed, kLogicProgramFailed, r, i);
    }
  }
  events.Finished(FlashOperation::kProgram);
  return Passed(FlashOperation::kProgram);
}

FlashResult VerifyLogicFuses(LoaderCommands& commands, const FuseMap& map, BoxObserver* observer) {
  const FlashEvents events(observer, Phase::kLogicVerify);
  events.Started(FlashOperation::kReadBack);
  // Every mismatch and read failure reports the failed row to the observer and builds the same
  // kLogicVerifyFailed result, differing only in notice and cause.
  const auto failed = [&](NoticeKind notice, ResultCode cause, int row) {
    events.Failed(FlashOperation::kReadBack, static_cast<uint32_t>(row));
    return Failed(FlashOperation::kReadBack, notice, kLogicVerifyFailed, cause, row);
  };
  for (int i = 0; i < kFuseRows; ++i) {
    std::string programmed, erased;
    const ResultCode r = commands.ReadLogicRow(static_cast<uint8_t>(i), programmed, erased);
    events.Progress(FlashOperation::kReadBack, static_cast<uint64_t>(i), kFuseRows);
    if (r != kOk) return failed(NoticeKind::kCommunicationFailed, r, i);
    // The erased reading is held against the map row too: both readings of a
    // well-programmed row show the fuses as written.
    const std::string& row = map.rows[static_cast<size_t>(i)];
    // The programmed reading is compared first, so a row where both readings differ gets the
    // programmed notice.
    if (programmed != row) return failed(NoticeKind::kProgrammedVerifyFailed, kOk, i);
    if (erased != row) return failed(NoticeKind::kErasedVerifyFailed, kOk, i);
  }
  events.Finished(FlashOperation::kReadBack);
  return Passed(FlashOperation::kReadBack);
}

FlashResult SignLogicFuses(LoaderCommands& commands, const std::string& uesText) {
  const std::string bits = UesBits(uesText);
  // A write that is not answered is labelled kMarker. Failures in reading it back are labelled
  // kReadBack, so the caller can tell the two apart.
  ResultCode r = commands.ProgramLogicSignature(bits);
  if (r != kOk) return Failed(FlashOperation::kMarker, NoticeKind::kCommunicationFailed, kLogicProgramFailed, r);
  std::string signature;
  r = commands.ReadLogicSignature(signature);
  if (r != kOk) return Failed(FlashOperation::kReadBack, NoticeKind::kCommunicationFailed, kLogicVerifyFailed, r);
  // Equal length and content are required. A signature written over an old, unerased one reads
  // back as neither, so it fails here.
  if (signature != bits) return Failed(FlashOperation::kReadBack, NoticeKind::kUesVerifyFailed, kLogicVerifyFailed);
  return Passed(FlashOperation::kMarker);
}

std::string LogicFileBaseName(const std::string& serialNumber) {
  // "123456789C" gives ZVLOGIC1; "1234567C" (8 characters) and "12345678Ac" give ZVLOGIC0.
  return (serialNumber.size() == 10 && serialNumber[9] == 'C') ? "ZVLOGIC1" : "ZVLOGIC0";
}

// VersionDigits supplies the three digits, so 12 gives "K4702D8012" and 0 gives "K4702D8000".
std::string UesText(VersionCode newestLogic) { return "K4702D8" + VersionDigits(newestLogic); }

}  // namespace zev
