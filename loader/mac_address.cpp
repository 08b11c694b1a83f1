/*
 * Builds the MAC text from each prefix byte as two uppercase hex digits, then at most six serial
 * characters.
 */
#include "loader/mac_address.h"

#include <cstdio>

namespace zev {

std::string MacText(const std::string& serialNumber) {
  std::string text;
  for (uint8_t byte : kMacPrefix) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(byte));
    text += hex;
  }
  return text + serialNumber.substr(0, kMacSerialCharacters);
}

}  // namespace zev
