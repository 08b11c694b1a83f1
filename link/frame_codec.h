#pragma once
// One message on the wire: DLE STX, the payload with every 0x10 doubled,
// DLE ETX, then the XOR of the payload (doubled when it is 0x10).

#include <cstdint>

#include "link/result_codes.h"
#include "link/serial_channel.h"

namespace zev {

constexpr uint8_t kDle = 0x10;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;

// The largest payload the link lets through, and so the send buffer's worst case.
constexpr uint32_t kMaxPayload = 1500;
constexpr uint32_t MaxEncodedLength(uint32_t n) { return 2 * n + 6; }

// Encodes `n` payload bytes into `out` (room for MaxEncodedLength(n) bytes)
// and returns the encoded length.
uint32_t EncodeFrame(const uint8_t* payload, uint32_t n, uint8_t* out);

// Writes one frame with a single WriteBytes: 0, kWriteFailed or kDeviceGone. Payloads
// longer than kMaxPayload are refused with kWriteFailed.
ResultCode SendFrame(SerialChannel& channel, const uint8_t* payload, uint32_t n);

// Reads one frame. Returns the payload length (0 or more), or kByteTimeout,
// kPortLost, kDeviceGone (at once), kFramingError, kCheckByteError,
// kFrameTooLong. Inside the frame
// the time limit applies to every byte afresh; the hunt for the start marker
// ends when the time limit has passed since the call, however many stray
// bytes keep arriving.
int ReceiveFrame(SerialChannel& channel, uint8_t* buffer, int maxLength, uint32_t timeLimitMs);
// The same with the hunt's limit apart from the per-byte limit inside the
// frame: a caller that goes on waiting after a frame it could not use gives
// the hunt only what is left of its own limit.
int ReceiveFrame(SerialChannel& channel, uint8_t* buffer, int maxLength, uint32_t huntLimitMs,
                 uint32_t byteLimitMs);

}  // namespace zev
