#pragma once
// The box's MAC address: a fixed three-byte prefix, then three bytes made
// from the first six characters of its serial number. The dialog shows it
// as text; the setup record stores it as bytes.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zev {

constexpr uint8_t kMacPrefix[3] = {0x02, 0xE5, 0xA7};
// Serial characters that make up the MAC address's low three bytes.
constexpr size_t kMacSerialCharacters = 6;

// The prefix in hexadecimal ("02E5A7") and the first six characters of the
// serial number (all, if fewer).
std::string MacText(const std::string& serialNumber);

}  // namespace zev
