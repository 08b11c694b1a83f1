/*
 * Copies the pattern byte by byte, with arg in place of each "%1".
 */
#include "text/format_string.h"

namespace zev {

std::string FormatString1(const std::string& pattern, const std::string& arg) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '1') {
      out += arg;
      // Skips the '1'; the text of arg itself is never scanned for "%1".
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace zev
