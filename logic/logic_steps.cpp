#include "logic/logic_steps.h"

#include <cstdio>

#include "loader/loader_commands.h"

namespace zev {

namespace {

LogicStepResult Passed() { return {true, "", kOk, kOk}; }
LogicStepResult Failed(const char* message, ResultCode code, ResultCode cause = kOk) {
  return {false, message, code, cause};
}

void ShowRowProgress(const StatusLineFn& status, const char* caption, int row) {
  if (!status) return;
  char text[64];
  std::snprintf(text, sizeof text, "%s ( %u%% )", caption, static_cast<unsigned>(100 * row / kFuseRows));
  status(text);
}

}  // namespace

LogicStepResult SetLogicIsp(LoaderCommands& commands, uint8_t mode) {
  const ResultCode r = commands.SetIspMode(mode);
  return r == kOk ? Passed() : Failed(kCommunicationFailed, kLogicIspFailed, r);
}

LogicStepResult CheckLogicDeviceType(LoaderCommands& commands) {
  uint8_t identifier = 0;
  const ResultCode r = commands.ReadLogicDeviceId(identifier);
  if (r != kOk) return Failed(kCommunicationFailed, kLogicDeviceUnknown, r);
  return identifier == kLogicDeviceType ? Passed() : Failed(kUnknownLogicDevice, kLogicDeviceUnknown);
}

LogicStepResult EraseLogicFuses(LoaderCommands& commands) {
  const ResultCode r = commands.EraseLogic();
  return r == kOk ? Passed() : Failed(kCommunicationFailed, kLogicEraseFailed, r);
}

LogicStepResult ProgramLogicFuses(LoaderCommands& commands, const FuseMap& map, const StatusLineFn& status) {
  for (int i = 0; i < kFuseRows; ++i) {
    const ResultCode r = commands.ProgramLogicRow(static_cast<uint8_t>(i), map.rows[static_cast<size_t>(i)]);
    ShowRowProgress(status, kLogicProgrammingText, i);
    if (r != kOk) return Failed(kCommunicationFailed, kLogicProgramFailed, r);
  }
  return Passed();
}

LogicStepResult VerifyLogicFuses(LoaderCommands& commands, const FuseMap& map, const StatusLineFn& status) {
  for (int i = 0; i < kFuseRows; ++i) {
    std::string programmed, erased;
    const ResultCode r = commands.ReadLogicRow(static_cast<uint8_t>(i), programmed, erased);
    ShowRowProgress(status, kLogicVerifyingText, i);
    if (r != kOk) return Failed(kCommunicationFailed, kLogicVerifyFailed, r);
    // The erased reading is held against the map row too: both readings of a
    // well-programmed row show the fuses as written.
    const std::string& row = map.rows[static_cast<size_t>(i)];
    if (programmed != row) return Failed(kProgrammedVerifyFailed, kLogicVerifyFailed);
    if (erased != row) return Failed(kErasedVerifyFailed, kLogicVerifyFailed);
  }
  return Passed();
}

LogicStepResult SignLogicFuses(LoaderCommands& commands, const std::string& uesText) {
  const std::string bits = UesBits(uesText);
  ResultCode r = commands.ProgramLogicSignature(bits);
  if (r != kOk) return Failed(kCommunicationFailed, kLogicProgramFailed, r);
  std::string signature;
  r = commands.ReadLogicSignature(signature);
  if (r != kOk) return Failed(kCommunicationFailed, kLogicVerifyFailed, r);
  if (signature != bits) return Failed(kUesVerifyFailed, kLogicVerifyFailed);
  return Passed();
}

std::string LogicFileBaseName(const std::string& serialNumber) {
  return (serialNumber.size() == 10 && serialNumber[9] == 'C') ? "ZVLOGIC1" : "ZVLOGIC0";
}

std::string UesText(VersionCode newestLogic) { return "K4702D8" + VersionDigits(newestLogic); }

}  // namespace zev
