#pragma once
// Which box is connected and what it carries: loader, firmware and logic
// versions and the serial number, from the status probe and Identify.

#include <cstdint>
#include <string>

#include "link/result_codes.h"
#include "loader/loader_commands.h"

namespace zev {

struct TargetIdentity {
  uint16_t loaderVersion = 0;    // as the loader reports it
  uint16_t firmwareVersion = 0;  // 0..255, 0 when the stored value decodes to nothing
  uint16_t logicVersion = 0;     // 0..999, 0 when the stored value decodes to nothing
  std::string serialNumber;      // 8 or 10 characters, as the loader sends them
};

// 0 (also when Identify answered with an unexpected length: then the three
// versions are 0 and the serial number is kept), kLoaderBusy after a 1000 ms
// pause, kBadAnswer, or a link code. `identity` changes only on 0.
ResultCode ReadTargetIdentity(LoaderCommands& commands, TargetIdentity& identity);

// Stored values as Identify reports them, decoded; 16-bit wrapping arithmetic.
uint16_t DecodeFirmwareVersion(uint16_t stored);
uint16_t DecodeLogicVersion(uint16_t stored);

}  // namespace zev
