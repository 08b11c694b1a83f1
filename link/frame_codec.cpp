#include "link/frame_codec.h"

namespace zev {

uint32_t EncodeFrame(const uint8_t* payload, uint32_t n, uint8_t* out) {
  uint32_t len = 0;
  uint8_t check = 0;
  out[len++] = kDle;
  out[len++] = kStx;
  for (uint32_t i = 0; i < n; ++i) {
    uint8_t b = payload[i];
    out[len++] = b;
    if (b == kDle) out[len++] = kDle;
    check ^= b;
  }
  out[len++] = kDle;
  out[len++] = kEtx;
  out[len++] = check;
  if (check == kDle) out[len++] = kDle;
  return len;
}

ResultCode SendFrame(SerialChannel& channel, const uint8_t* payload, uint32_t n) {
  // Sized for the largest payload the link lets through, stuffed throughout.
  static uint8_t sendBuffer[MaxEncodedLength(kMaxPayload)];
  if (n > kMaxPayload) return kWriteFailed;
  uint32_t len = EncodeFrame(payload, n, sendBuffer);
  return channel.WriteBytes(sendBuffer, len);
}

namespace {
constexpr uint32_t kLostPortRetryMs = 10;
enum class State { kHunt, kHuntEscape, kPayload, kPayloadEscape, kCheck, kCheckEscape };
}

int ReceiveFrame(SerialChannel& channel, uint8_t* buffer, int maxLength, uint32_t timeLimitMs) {
  State state = State::kHunt;
  int count = 0;
  uint8_t check = 0;
  // A port that has gone away answers every read with kPortLost at once; the
  // hunt ignores a single one, but gives up once they have lasted longer
  // than the time limit.
  bool losing = false;
  uint32_t lostSince = 0;

  while (true) {
    uint8_t b = 0;
    ResultCode r = channel.ReadByte(timeLimitMs, b);
    bool hunting = state == State::kHunt || state == State::kHuntEscape;
    if (r == kPortLost && hunting) {
      uint32_t now = channel.Ticks();
      if (!losing) {
        losing = true;
        lostSince = now;
      } else if (static_cast<uint32_t>(now - lostSince) > timeLimitMs) {
        return kPortLost;
      } else {
        channel.Pause(kLostPortRetryMs);  // no hot loop on a dead port
      }
      state = State::kHunt;
      continue;
    }
    if (r != kOk) return r;
    losing = false;

    switch (state) {
      case State::kHunt:
        if (b == kDle) state = State::kHuntEscape;
        break;
      case State::kHuntEscape:
        if (b == kStx) {
          state = State::kPayload;
          count = 0;
          check = 0;
        } else {
          state = State::kHunt;
        }
        break;
      case State::kPayload:
      case State::kPayloadEscape:
        if (state == State::kPayload && b == kDle) {
          state = State::kPayloadEscape;
          break;
        }
        if (state == State::kPayloadEscape) {
          if (b == kEtx) {
            state = State::kCheck;
            break;
          }
          if (b != kDle) return kFramingError;
        }
        if (count >= maxLength) return kFrameTooLong;
        buffer[count++] = b;
        check ^= b;
        state = State::kPayload;
        break;
      case State::kCheck:
        if (b == kDle) {
          state = State::kCheckEscape;
          break;
        }
        return b == check ? count : kCheckByteError;
      case State::kCheckEscape:
        if (b != kDle) return kFramingError;
        return check == kDle ? count : kCheckByteError;
    }
  }
}

}  // namespace zev
