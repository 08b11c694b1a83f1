#pragma once
// Where the network setup lives in the box's flash: the setup record at the
// start of a sector of its own, and, for a box without a configuration host,
// the configuration file and register-file images.

#include <cstdint>

#include "loader/loader_commands.h"

namespace zev {

constexpr uint32_t kSetupSector = 0x1008000;  // the setup record lives here

// Where the configuration file and register-file images go when the box has
// no configuration host; each at most 65535 bytes, programmed in 1024-byte blocks.
constexpr uint32_t kConfigImageAddress = 0x10C0000;
constexpr uint32_t kRegisterImageAddress = 0x10D0000;
constexpr uint32_t kMaxStoredImage = 65535;
constexpr uint32_t kImageBlockSize = kProgramBlockBytes;

}  // namespace zev
