#pragma once
// What the loader's UART makes of the line: how long bytes take at a given
// speed, and what it reads when the tool sends at a speed other than its own.

#include <chrono>
#include <cstdint>

namespace zev5sim {

// Start bit, 8 data bits, stop bit.
inline constexpr std::uint64_t kBitsPerByte = 10;

// Time that `bytes` bytes occupy the line at `speed` bit/s, rounded up to the
// next nanosecond (a byte is not there before its stop bit is).
std::chrono::nanoseconds WireTime(std::uint64_t bytes, std::uint32_t speed);

// The byte a UART listening at readAt bit/s receives when `sent` was put on an
// idle line at sentAt bit/s. The receiver syncs on the falling edge of the
// start bit and then samples every bit in the middle of its own bit time: data
// bit i at (i + 1.5) bit times, the stop bit at 9.5. The sender's line level at
// any moment is its start bit, its data bits (least significant first), then
// idle high. A stop bit sampled low is a framing error, which the loader reads
// as 0x00. A sentAt of 0 (a rate the simulator cannot name) reads as a framing
// error too.
//
// Between two speeds of the line-speed table this never yields 0x10, so
// garbage can neither start nor end a frame, nor swallow the first byte of the
// next good one; and it never yields DB followed by DE.
std::uint8_t Misread(std::uint8_t sent, std::uint32_t sentAt, std::uint32_t readAt);

}  // namespace zev5sim
