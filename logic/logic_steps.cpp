#include "logic/logic_steps.h"

#include "loader/loader_commands.h"

namespace zev {

namespace {

LogicStepResult Passed() { return {}; }
LogicStepResult Failed(NoticeKind notice, ResultCode code, ResultCode cause = kOk, int row = -1) {
  LogicStepResult r;
  r.ok = false;
  r.notice = notice;
  r.code = code;
  r.cause = cause;
  r.row = row;
  return r;
}

void ShowRowProgress(BoxObserver* observer, Phase phase, int row) {
  if (observer != nullptr) observer->OnProgress({phase, static_cast<uint64_t>(row), kFuseRows});
}

}  // namespace

LogicStepResult SetLogicIsp(LoaderCommands& commands, uint8_t mode) {
  const ResultCode r = commands.SetIspMode(mode);
  return r == kOk ? Passed() : Failed(NoticeKind::kCommunicationFailed, kLogicIspFailed, r);
}

LogicStepResult CheckLogicDeviceType(LoaderCommands& commands) {
  uint8_t identifier = 0;
  const ResultCode r = commands.ReadLogicDeviceId(identifier);
  if (r != kOk) return Failed(NoticeKind::kCommunicationFailed, kLogicDeviceUnknown, r);
  return identifier == kLogicDeviceType ? Passed() : Failed(NoticeKind::kUnknownLogicDevice, kLogicDeviceUnknown);
}

LogicStepResult EraseLogicFuses(LoaderCommands& commands) {
  const ResultCode r = commands.EraseLogic();
  return r == kOk ? Passed() : Failed(NoticeKind::kCommunicationFailed, kLogicEraseFailed, r);
}

LogicStepResult ProgramLogicFuses(LoaderCommands& commands, const FuseMap& map, BoxObserver* observer) {
  for (int i = 0; i < kFuseRows; ++i) {
    const ResultCode r = commands.ProgramLogicRow(static_cast<uint8_t>(i), map.rows[static_cast<size_t>(i)]);
    ShowRowProgress(observer, Phase::kLogicProgram, i);
    if (r != kOk) return Failed(NoticeKind::kCommunicationFailed, kLogicProgramFailed, r, i);
  }
  return Passed();
}

LogicStepResult VerifyLogicFuses(LoaderCommands& commands, const FuseMap& map, BoxObserver* observer) {
  for (int i = 0; i < kFuseRows; ++i) {
    std::string programmed, erased;
    const ResultCode r = commands.ReadLogicRow(static_cast<uint8_t>(i), programmed, erased);
    ShowRowProgress(observer, Phase::kLogicVerify, i);
    if (r != kOk) return Failed(NoticeKind::kCommunicationFailed, kLogicVerifyFailed, r, i);
    // The erased reading is held against the map row too: both readings of a
    // well-programmed row show the fuses as written.
    const std::string& row = map.rows[static_cast<size_t>(i)];
    if (programmed != row) return Failed(NoticeKind::kProgrammedVerifyFailed, kLogicVerifyFailed, kOk, i);
    if (erased != row) return Failed(NoticeKind::kErasedVerifyFailed, kLogicVerifyFailed, kOk, i);
  }
  return Passed();
}

LogicStepResult SignLogicFuses(LoaderCommands& commands, const std::string& uesText) {
  const std::string bits = UesBits(uesText);
  ResultCode r = commands.ProgramLogicSignature(bits);
  if (r != kOk) return Failed(NoticeKind::kCommunicationFailed, kLogicProgramFailed, r);
  std::string signature;
  r = commands.ReadLogicSignature(signature);
  if (r != kOk) return Failed(NoticeKind::kCommunicationFailed, kLogicVerifyFailed, r);
  if (signature != bits) return Failed(NoticeKind::kUesVerifyFailed, kLogicVerifyFailed);
  return Passed();
}

std::string LogicFileBaseName(const std::string& serialNumber) {
  return (serialNumber.size() == 10 && serialNumber[9] == 'C') ? "ZVLOGIC1" : "ZVLOGIC0";
}

std::string UesText(VersionCode newestLogic) { return "K4702D8" + VersionDigits(newestLogic); }

}  // namespace zev
