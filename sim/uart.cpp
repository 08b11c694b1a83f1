#include "sim/uart.h"

namespace zev5sim {

std::chrono::nanoseconds WireTime(std::uint64_t bytes, std::uint32_t speed) {
  if (speed == 0) return std::chrono::nanoseconds(0);
  const std::uint64_t bits = bytes * kBitsPerByte;
  return std::chrono::nanoseconds((bits * 1'000'000'000ULL + speed - 1) / speed);
}

std::uint8_t Misread(std::uint8_t sent, std::uint32_t sentAt, std::uint32_t readAt) {
  if (sentAt == 0 || readAt == 0) return 0x00;
  if (sentAt == readAt) return sent;
  // Level of the sender's line at halfBits / (2 * readAt) seconds after the
  // start edge; integer arithmetic so that no sample lands on the wrong side
  // of a bit edge by rounding.
  auto level = [&](std::uint64_t halfBits) -> int {
    const std::uint64_t bit = halfBits * sentAt / (2ULL * readAt);
    if (bit == 0) return 0;
    if (bit <= 8) return (sent >> (bit - 1)) & 1;
    return 1;
  };
  if (level(19) == 0) return 0x00;
  std::uint8_t value = 0;
  for (unsigned i = 0; i < 8; ++i) value = static_cast<std::uint8_t>(value | (level(2 * i + 3) << i));
  return value;
}

}  // namespace zev5sim
