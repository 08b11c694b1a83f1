#include "loader/target_identity.h"

namespace zev {

namespace {

constexpr uint8_t kBusyAnswer = 'r';
constexpr uint32_t kBusyPauseMs = 1000;
constexpr int kShortIdentifyLength = 15;
constexpr int kLongIdentifyLength = 17;

uint16_t BigEndian16(const uint8_t* at) { return static_cast<uint16_t>((at[0] << 8) | at[1]); }

}  // namespace

uint16_t DecodeFirmwareVersion(uint16_t stored) {
  // Images are stored with 0x29 or 0xE9 in the high byte; the low byte is the version.
  uint16_t value = stored;
  if (value > 0xBFFF) value = static_cast<uint16_t>(value + 0x4000);
  value = static_cast<uint16_t>(value - 0x2900);
  return value > 255 ? 0 : value;
}

uint16_t DecodeLogicVersion(uint16_t stored) {
  uint16_t value = static_cast<uint16_t>(stored - 8000);
  return value > 999 ? 0 : value;
}

ResultCode ReadTargetIdentity(LoaderCommands& commands, TargetIdentity& identity) {
  int r = commands.QueryLoaderStatus();
  if (r < 0) return r;
  // Only a byte this answer carried can say "busy": an empty answer is not busy.
  if (r >= 1 && commands.Answer()[0] == kBusyAnswer) {
    // The loader is still finishing earlier work; give it a second before the caller retries.
    if (commands.Link().Pause(kBusyPauseMs) == kConnectionLost) return kConnectionLost;
    return kLoaderBusy;
  }

  r = commands.Identify();
  if (r < 0) return r;
  const uint8_t* answer = commands.Answer();
  if (r != kShortIdentifyLength && r != kLongIdentifyLength) {
    identity.loaderVersion = 0;
    identity.firmwareVersion = 0;
    identity.logicVersion = 0;
    return kOk;
  }
  if (answer[0] != static_cast<uint8_t>(LoaderCode::kIdentify)) return kBadAnswer;

  identity.loaderVersion = BigEndian16(answer + 1);
  identity.firmwareVersion = DecodeFirmwareVersion(BigEndian16(answer + 3));
  identity.logicVersion = DecodeLogicVersion(BigEndian16(answer + 5));
  identity.serialNumber.assign(reinterpret_cast<const char*>(answer + 7), static_cast<size_t>(r - 7));
  return kOk;
}

}  // namespace zev
