#pragma once
// The line speeds the tool offers, slowest first: the dialog's speed list,
// the command line's --speed, the link's negotiation and every serial
// channel backend go by this one table.

#include <cstdint>
#include <iterator>

namespace zev {

constexpr uint32_t kLineSpeeds[] = {9600, 19200, 38400, 57600, 115200};
constexpr int kLineSpeedCount = static_cast<int>(std::size(kLineSpeeds));
// A port is opened at the slowest speed; it also stands in for a speed
// that was never set.
constexpr uint32_t kOpeningLineSpeed = kLineSpeeds[0];

// The speed at `speedIndex` of the table; kOpeningLineSpeed for an index
// outside it.
constexpr uint32_t LineSpeedForIndex(int speedIndex) {
  return speedIndex >= 0 && speedIndex < kLineSpeedCount ? kLineSpeeds[speedIndex] : kOpeningLineSpeed;
}

constexpr bool IsLineSpeed(uint32_t speed) {
  for (uint32_t s : kLineSpeeds) {
    if (s == speed) return true;
  }
  return false;
}

}  // namespace zev
