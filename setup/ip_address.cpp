/*
 * Parses dotted-decimal IPv4 in one pass through ParseDotted. ParseIpAddress turns a failure into
 * kInvalidIpAddress, while IsIpAddressText only asks whether parsing succeeded.
 */
#include "setup/ip_address.h"

#include <optional>

namespace zev {

namespace {

std::optional<uint32_t> ParseDotted(const std::string& text) {
  uint32_t value = 0;
  int parts = 0;
  size_t pos = 0;
  for (;;) {
    uint32_t number = 0;
    int digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // A fourth digit is refused before it is added, so number stays below 1000 and cannot
      // overflow.
      if (digits == 3) return std::nullopt;
      number = number * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (number > 255) return std::nullopt;
    // Each part is shifted in from the right, so after four parts the first is the top byte.
    value = (value << 8) | number;
    ++parts;
    if (pos < text.size() && text[pos] == '.') {
      if (parts == 4) return std::nullopt;
      ++pos;
      continue;
    }
    // "1.2.3" stops here with three parts and is refused. Text after the fourth part, such as a
    // space, is refused too.
    if (pos == text.size() && parts == 4) return value;
    return std::nullopt;
  }
}

}  // namespace

uint32_t ParseIpAddress(const std::string& text) { return ParseDotted(text).value_or(kInvalidIpAddress); }

bool IsIpAddressText(const std::string& text) { return ParseDotted(text).has_value(); }

}  // namespace zev
