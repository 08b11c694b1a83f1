#pragma once
// What the dialog's logic steps do with the box, without the dialog: each
// procedure issues its loader commands, sets its progress texts and reports
// success or the exact message box text. The dialog member around it sets
// the opening StatusLine text, holds the wait cursor across the call, ends
// it, and then shows the message of a failure.

#include <cstdint>
#include <string>

#include "firmware/firmware_update.h"
#include "logic/fuse_map.h"

namespace zev {

class LoaderCommands;

constexpr uint8_t kLogicDeviceType = 19;

constexpr const char* kLogicErasingText = "Logic: Erasing ...";
constexpr const char* kLogicProgrammingText = "Logic: Programming ...";
constexpr const char* kLogicVerifyingText = "Logic: Verifying ...";

constexpr const char* kCommunicationFailed = "Communication with ZEV failed!";
constexpr const char* kUnknownLogicDevice = "Logic: Unknown ispLSI device type!";
constexpr const char* kProgrammedVerifyFailed = "Logic: Fuse map programmed verification failed!";
constexpr const char* kErasedVerifyFailed = "Logic: Fuse map erased verification failed!";
constexpr const char* kUesVerifyFailed = "Logic: UES verify failed!";

struct LogicStepResult {
  bool ok = false;
  std::string message;  // the message box text on failure, "" on success
  ResultCode code = kOk;   // the step's own code on failure
  ResultCode cause = kOk;  // the loader command's code underneath, when one failed
};

// SetIspMode with 1 (enter) or 0 (leave).
LogicStepResult SetLogicIsp(LoaderCommands& commands, uint8_t mode);
// ReadLogicDeviceId; the device must be of type 19.
LogicStepResult CheckLogicDeviceType(LoaderCommands& commands);
LogicStepResult EraseLogicFuses(LoaderCommands& commands);
// The 134 rows in order; after each row "Logic: Programming ... ( p% )"
// with p = 100 * row / 134, also for the row whose command failed. Stops at
// the first failure.
LogicStepResult ProgramLogicFuses(LoaderCommands& commands, const FuseMap& map, const StatusLineFn& status);
// Reads every row back (both readings must equal the map row);
// "Logic: Verifying ... ( p% )" after each row. Stops at the first mismatch:
// later rows are not read.
LogicStepResult VerifyLogicFuses(LoaderCommands& commands, const FuseMap& map, const StatusLineFn& status);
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
