#pragma once
// What tests may do to the program's clock (link/clock.h); only tests
// include this.

#include <cstdint>

namespace zev {

// Shifts TickCount() by a fixed amount, so tests can put a wrap-around close.
void SetTickCountOffsetForTesting(uint32_t offset);

}  // namespace zev
