#pragma once
// What the logic part of Update and Erase does with the box, step by step:
// each step issues its loader commands, reports its progress as rows done and
// returns a FlashResult: passed, or the step's own code, the loader command's
// code underneath (cause), the row at work and the notice a front end shows. The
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

// SetIspMode with 1 (enter) or 0 (leave).
FlashResult SetLogicIsp(LoaderCommands& commands, uint8_t mode);
// ReadLogicDeviceId; the device must be of type 19.
FlashResult CheckLogicDeviceType(LoaderCommands& commands);
FlashResult EraseLogicFuses(LoaderCommands& commands);
// The 134 rows in order; after each row its index as Phase::kLogicProgram
// progress (of 134), also for the row whose command failed. Stops at the first
// failure.
FlashResult ProgramLogicFuses(LoaderCommands& commands, const FuseMap& map, BoxObserver* observer);
// Reads every row back (both readings must equal the map row); after each
// row its index as Phase::kLogicVerify progress. Stops at the first mismatch: later
// rows are not read.
FlashResult VerifyLogicFuses(LoaderCommands& commands, const FuseMap& map, BoxObserver* observer);
// Programs the signature bits of `uesText` and reads them back. The box's
// logic version is read from the signature, so it goes on only once every
// row has been read back: a device whose rows did not verify (or whose
// check was stopped) never claims the new version, and the next Update
// programs it again. A failure to program the signature is a programming
// failure (kLogicProgramFailed), one to read it or a signature that reads
// back different a verify failure (kLogicVerifyFailed).
FlashResult SignLogicFuses(LoaderCommands& commands, const std::string& uesText);

// "ZVLOGIC1" for a ten-character serial number ending in an upper-case 'C',
// "ZVLOGIC0" for every other one.
std::string LogicFileBaseName(const std::string& serialNumber);
// "K4702D" "8" and the three digits of the logic version.
std::string UesText(VersionCode newestLogic);

}  // namespace zev
