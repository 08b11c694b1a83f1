#include "logic/logic_steps.h"

#include <cstdio>

#include "loader/loader_commands.h"

namespace zev {

namespace {

LogicStepResult Passed() { return {true, ""}; }
LogicStepResult Failed(const char* message) { return {false, message}; }

void ShowRowProgress(const StatusLineFn& status, const char* caption, int row) {
  if (!status) return;
  char text[64];
  std::snprintf(text, sizeof text, "%s ( %u%% )", caption, static_cast<unsigned>(100 * row / kFuseRows));
  status(text);
}

}  // namespace

LogicStepResult SetLogicIsp(LoaderCommands& commands, uint8_t mode) {
  return commands.SetIspMode(mode) == kOk ? Passed() : Failed(kCommunicationFailed);
}

LogicStepResult CheckLogicDeviceType(LoaderCommands& commands) {
  uint8_t identifier = 0;
  if (commands.ReadLogicDeviceId(identifier) != kOk) return Failed(kCommunicationFailed);
  return identifier == kLogicDeviceType ? Passed() : Failed(kUnknownLogicDevice);
}

LogicStepResult EraseLogicFuses(LoaderCommands& commands) {
  return commands.EraseLogic() == kOk ? Passed() : Failed(kCommunicationFailed);
}

LogicStepResult ProgramLogicFuses(LoaderCommands& commands, const FuseMap& map, const std::string& uesText,
                                  const StatusLineFn& status) {
  for (int i = 0; i < kFuseRows; ++i) {
    const ResultCode r = commands.ProgramLogicRow(static_cast<uint8_t>(i), map.rows[static_cast<size_t>(i)]);
    ShowRowProgress(status, kLogicProgrammingText, i);
    if (r != kOk) return Failed(kCommunicationFailed);
  }
  if (commands.ProgramLogicSignature(UesBits(uesText)) != kOk) return Failed(kCommunicationFailed);
  return Passed();
}

LogicStepResult VerifyLogicFuses(LoaderCommands& commands, const FuseMap& map, const std::string& uesText,
                                 const StatusLineFn& status) {
  for (int i = 0; i < kFuseRows; ++i) {
    std::string programmed, erased;
    const ResultCode r = commands.ReadLogicRow(static_cast<uint8_t>(i), programmed, erased);
    ShowRowProgress(status, kLogicVerifyingText, i);
    if (r != kOk) return Failed(kCommunicationFailed);
    // The erased reading is held against the map row too: both readings of a
    // well-programmed row show the fuses as written.
    const std::string& row = map.rows[static_cast<size_t>(i)];
    if (programmed != row) return Failed(kProgrammedVerifyFailed);
    if (erased != row) return Failed(kErasedVerifyFailed);
  }
  std::string signature;
  if (commands.ReadLogicSignature(signature) != kOk) return Failed(kCommunicationFailed);
  if (signature != UesBits(uesText)) return Failed(kUesVerifyFailed);
  return Passed();
}

std::string LogicFileBaseName(const std::string& serialNumber) {
  return (serialNumber.size() == 10 && serialNumber[9] == 'C') ? "ZVLOGIC1" : "ZVLOGIC0";
}

std::string UesText(VersionCode newestLogic) { return "K4702D8" + VersionDigits(newestLogic); }

}  // namespace zev
