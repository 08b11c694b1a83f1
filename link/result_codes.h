#pragma once
// Every link, command and procedure call returns a ResultCode: 0 is success,
// the negative values below are failures. Codes travel upward unchanged.

namespace zev {

using ResultCode = int;

constexpr ResultCode kOk = 0;

// Serial channel and frame codec. -1002..-1008 never leave Transact.
constexpr ResultCode kPortError = -1001;
constexpr ResultCode kByteTimeout = -1002;
constexpr ResultCode kPortLost = -1003;
constexpr ResultCode kFramingError = -1004;
constexpr ResultCode kCheckByteError = -1005;
constexpr ResultCode kFrameTooLong = -1006;
constexpr ResultCode kWriteFailed = -1007;
// The port's device is gone (an adapter unplugged, its driver unbound, the
// other side of a pseudo-terminal closed): every later call on it fails as
// well. Unlike kPortLost it is never waited out or retried; the link turns
// it into kConnectionLost.
constexpr ResultCode kDeviceGone = -1008;

// Loader link.
constexpr ResultCode kNoAnswer = -3001;
constexpr ResultCode kRequestTooLong = -3002;
constexpr ResultCode kLinkClosed = -3003;
constexpr ResultCode kAnswerTooLong = -3004;
constexpr ResultCode kSpeedNotConfirmed = -3005;
// The user asked the program to stop; nothing was sent for this request.
constexpr ResultCode kInterrupted = -3006;
// The line is not clean: one request got two different answers (the one
// taken and another with the same sequence bits, before or after it), so
// an answer that was taken may belong to another request.
constexpr ResultCode kLineNotClean = -3007;
// The port's device went away while the link was open or being opened;
// the channel's LostText() names the device and the cause.
constexpr ResultCode kConnectionLost = -3008;

// Loader commands and the procedures above them.
constexpr ResultCode kBadImageFile = -4003;
constexpr ResultCode kLoaderBusy = -4004;
constexpr ResultCode kBadAnswer = -4005;
constexpr ResultCode kEraseFailed = -4006;
constexpr ResultCode kProgramFailed = -4007;
constexpr ResultCode kReadBackDiffers = -4008;
constexpr ResultCode kSerialTooShort = -4009;
constexpr ResultCode kBadConfigFile = -4010;
constexpr ResultCode kBadRegisterFile = -4011;
// The firmware read back from the box is not the image that was programmed
// (an update's read-back before or after the valid marker, verify's
// comparison); the setup record has kReadBackDiffers.
constexpr ResultCode kFirmwareReadBackDiffers = -4012;

// The logic steps: each failing step reports a code of its own, so that no
// front end has to tell them apart by their message texts.
constexpr ResultCode kLogicFileUnreadable = -5001;
constexpr ResultCode kLogicFileMalformed = -5002;
constexpr ResultCode kLogicIspFailed = -5003;
constexpr ResultCode kLogicDeviceUnknown = -5004;
constexpr ResultCode kLogicEraseFailed = -5005;
constexpr ResultCode kLogicProgramFailed = -5006;
constexpr ResultCode kLogicVerifyFailed = -5007;

// A short plain-words meaning, for logs and the command line.
const char* ResultCodeMeaning(ResultCode code);

}  // namespace zev
