#pragma once
// The logic device's fuse map and signature as the loader reads and
// programs them, and as a JEDEC file must fill them.

#include <cstdint>

namespace zev {

constexpr int kFuseRows = 134;
constexpr uint16_t kLogicRowFuses = 240;
// The signature (UES) as bits, eight for each of its characters.
constexpr uint16_t kLogicSignatureBits = 120;

}  // namespace zev
