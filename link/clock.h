#pragma once
// The program's clock: a millisecond tick and a pause that sleeps.

#include <cstdint>

namespace zev {

// Millisecond tick count of a steady clock; wraps at 2^32 like the Windows
// tick count, so every elapsed time must be an unsigned 32-bit difference.
uint32_t TickCount();
// Sleeps (never busy-waits) until `milliseconds` have passed on TickCount().
void SleepPause(uint32_t milliseconds);

}  // namespace zev
