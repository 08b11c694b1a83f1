/*
 * Gives a 32-bit millisecond tick of the steady clock, shifted by a test offset and wrapping
 * modulo 2^32, and a pause that sleeps on it.
 */
#include "link/clock.h"

#include "link/clock_testing.h"

#include <chrono>
#include <thread>

namespace zev {

namespace {
uint32_t g_tickOffset = 0;
}  // namespace

uint32_t TickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return static_cast<uint32_t>(static_cast<uint64_t>(ms)) + g_tickOffset;
}

void SetTickCountOffsetForTesting(uint32_t offset) { g_tickOffset = offset; }

void SleepPause(uint32_t milliseconds) {
  uint32_t start = TickCount();
  while (true) {
    // Unsigned subtraction keeps elapsed right across a wrap; each sleep asks only for what is
    // left.
    uint32_t elapsed = TickCount() - start;
    if (elapsed >= milliseconds) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds - elapsed));
  }
}

}  // namespace zev
