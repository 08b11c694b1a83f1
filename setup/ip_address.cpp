#include "setup/ip_address.h"

namespace zev {

uint32_t ParseIpAddress(const std::string& text) {
  uint32_t value = 0;
  int parts = 0;
  size_t pos = 0;
  for (;;) {
    uint32_t number = 0;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (digits == 3) return kInvalidIpAddress;
      number = number * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (number > 255) return kInvalidIpAddress;
    value = (value << 8) | number;
    ++parts;
    if (pos < text.size() && text[pos] == '.') {
      if (parts == 4) return kInvalidIpAddress;
      ++pos;
      continue;
    }
    if (pos == text.size() && parts == 4) return value;
    return kInvalidIpAddress;
  }
}

}  // namespace zev
