/*
 * Turns a ResultCode into the short plain-words text that logs and the command line show for it.
 * The function is a single switch with one case for each constant that result_codes.h declares,
 * kOk included. It keeps no state and needs no call order. Any other integer gets a fixed fallback
 * text, so a caller can pass whatever value a link, command or procedure returned.
 */
#include "link/result_codes.h"

namespace zev {

// Each return is a string literal with static storage, so the pointer stays valid for the whole
// program, is never null, and must not be freed or changed by the caller.
const char* ResultCodeMeaning(ResultCode code) {
  // ResultCode is a plain int, so the switch compares integers; several failure codes can share a
  // meaning only by sharing a case, and no two constants here share a value.
  switch (code) {
    case kOk: return "success";
    case kPortError: return "the serial port cannot be opened or configured, or the speed request was not answered";
    case kByteTimeout: return "time limit passed while waiting for a byte";
    case kPortLost: return "the serial port has gone away";
    case kFramingError: return "framing violation in a received frame";
    case kCheckByteError: return "check byte of a received frame wrong";
    case kFrameTooLong: return "received frame longer than the receive buffer";
    case kWriteFailed: return "write to the serial port failed or was incomplete";
    case kDeviceGone: return "the serial port's device is gone";
    case kNoAnswer: return "the box did not answer";
    case kRequestTooLong: return "request too long";
    case kLinkClosed: return "the loader link is not open";
    case kAnswerTooLong: return "answer longer than expected";
    case kSpeedNotConfirmed: return "the box did not confirm the agreed line speed";
    case kInterrupted: return "interrupted";
    case kLineNotClean: return "the line is not clean: a request got two different answers";
    case kConnectionLost: return "the connection to the box was lost";
    case kBadImageFile: return "the firmware image file cannot be opened or is not valid";
    case kLoaderBusy: return "the loader is busy";
    case kBadAnswer: return "the box gave a malformed answer";
    case kEraseFailed: return "the box could not erase a flash sector";
    case kProgramFailed: return "the box could not program flash";
    case kReadBackDiffers: return "the setup record read back differs from what was written";
    case kSerialTooShort: return "the serial number is too short to form a MAC address";
    case kBadConfigFile: return "the configuration file cannot be read or is too large";
    case kBadRegisterFile: return "a register definition file cannot be read or the register files are too large";
    case kFirmwareReadBackDiffers: return "the firmware read back differs from the image";
    case kLogicFileUnreadable: return "the JEDEC file cannot be opened";
    case kLogicFileMalformed: return "the JEDEC file is not a valid fuse map";
    case kLogicIspFailed: return "the logic device could not be switched into ISP mode";
    case kLogicDeviceUnknown: return "the logic device type could not be read or is not the expected one";
    case kLogicEraseFailed: return "the logic device could not be erased";
    case kLogicProgramFailed: return "the logic device could not be programmed";
    case kLogicVerifyFailed: return "the logic device could not be verified or reads back differently";
    // Values with no constant fall here: for example -4001 and -4002, since the command codes
    // start at -4003, or any positive number.
    default: return "unknown error";
  }
}

}  // namespace zev
