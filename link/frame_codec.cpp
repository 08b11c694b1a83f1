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
  // Sized for the largest payload the link lets through, stuffed throughout;
  // on the caller's stack, so that links in several threads share nothing.
  uint8_t sendBuffer[MaxEncodedLength(kMaxPayload)];
  if (n > kMaxPayload) return kWriteFailed;
  uint32_t len = EncodeFrame(payload, n, sendBuffer);
  return channel.WriteBytes(sendBuffer, len);
}

namespace {
constexpr uint32_t kLostPortRetryMs = 10;
enum class State { kHunt, kHuntEscape, kPayload, kPayloadEscape, kCheck, kCheckEscape };
}

int ReceiveFrame(SerialChannel& channel, uint8_t* buffer, int maxLength, uint32_t timeLimitMs) {
  return ReceiveFrame(channel, buffer, maxLength, timeLimitMs, timeLimitMs);
}

int ReceiveFrame(SerialChannel& channel, uint8_t* buffer, int maxLength, uint32_t huntLimitMs,
                 uint32_t byteLimitMs) {
  State state = State::kHunt;
  int count = 0;
  uint8_t check = 0;
  // A line that carries a stray byte now and then, but never a start
  // marker, would keep a per-byte limit waiting for ever: the hunt as a
  // whole ends at its limit. A port that fails its reads (kPortLost) may
  // recover; the hunt ignores a single failure, but gives up with that code
  // once they have lasted past the limit. A device that has gone
  // (kDeviceGone) will not come back: that ends the wait at once.
  const uint32_t huntStart = channel.Ticks();
  bool losing = false;

  while (true) {
    const bool hunting = state == State::kHunt || state == State::kHuntEscape;
    uint32_t limit = byteLimitMs;
    if (hunting) {
      const uint32_t elapsed = channel.Ticks() - huntStart;
      if (elapsed > huntLimitMs) return losing ? kPortLost : kByteTimeout;
      limit = huntLimitMs - elapsed;
    }
    uint8_t b = 0;
    ResultCode r = channel.ReadByte(limit, b);
    if (r == kPortLost && hunting) {
      // No hot loop on a failing port.
      if (losing && channel.Pause(kLostPortRetryMs) == kDeviceGone) return kDeviceGone;
      losing = true;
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
