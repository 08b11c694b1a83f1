#pragma once
// Letter case the way file names, settings keys, COM names and S-record
// digits are compared: only the 26 ASCII letters have a case. Every other
// byte, a UTF-8 sequence's included, stays as it is, and the C locale has no
// say, so the same texts match on every machine.

#include <string_view>

namespace zev {

constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace zev
