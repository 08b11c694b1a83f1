#pragma once
// What the logic part of Update and Erase does with the box, step by step:
// each step issues its loader commands, reports its progress as rows done and
// returns success, or the notice a front end shows and the codes. The
// procedure around the steps (procedures/box_procedures.h) reports the
// StatusLine points and the notices.

#include <cstdint>
#include <string>

#include "loader/box_events.h"
#include "loader/version_codes.h"
#include "logic/fuse_map.h"

namespace zev {

class LoaderCommands;

constexpr uint8_t kLogicDeviceType = 19;



struct LogicStepResult {
  bool ok = true;
  NoticeKind notice = NoticeKind::kCommunicationFailed;  // what a front end shows on failure
  ResultCode code = kOk;   // the step's own code on failure
  ResultCode cause = kOk;  // the loader command's code underneath, when one failed
  int row = -1;            // the row the failure was found at, when a row was at work
};

// SetIspMode with 1 (enter) or 0 (leave).
LogicStepResult SetLogicIsp(LoaderCommands& commands, uint8_t mode);
// ReadLogicDeviceId; the device must be of type 19.
LogicStepResult CheckLogicDeviceType(LoaderCommands& commands);
LogicStepResult EraseLogicFuses(LoaderCommands& commands);
// The 134 rows in order; after each row its index as kLogicProgram progress
// (of 134), also for the row whose command failed. Stops at the first
// failure.
LogicStepResult ProgramLogicFuses(LoaderCommands& commands, const FuseMap& map, BoxObserver* observer);
// Reads every row back (both readings must equal the map row); after each
// row its index as kLogicVerify progress. Stops at the first mismatch: later
// rows are not read.
LogicStepResult VerifyLogicFuses(LoaderCommands& commands, const FuseMap& map, BoxObserver* observer);
// Programs the signature bits of `uesText` and reads them back. The box's
// logic version is read from the signature, so it goes on only once every
// row has been read back: a device whose rows did not verify (or whose
// check was stopped) never claims the new version, and the next Update
// programs it again. A failure to program the signature is a programming
// failure (kLogicProgramFailed), one to read it or a signature that reads
// back different a verify failure (kLogicVerifyFailed).
LogicStepResult SignLogicFuses(LoaderCommands& commands, const std::string& uesText);

// "ZVLOGIC1" for a ten-character serial number ending in an upper-case 'C',
// "ZVLOGIC0" for every other one.
std::string LogicFileBaseName(const std::string& serialNumber);
// "K4702D" "8" and the three digits of the logic version.
std::string UesText(VersionCode newestLogic);

}  // namespace zev
