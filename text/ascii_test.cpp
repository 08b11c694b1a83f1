#include "text/ascii.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

TEST(AsciiCase, OnlyTheAsciiLettersChange) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(AsciiUpper(c), lower ? static_cast<char>(b - 32) : c) << b;
    EXPECT_EQ(AsciiLower(c), upper ? static_cast<char>(b + 32) : c) << b;
  }
}

TEST(AsciiCase, EqualsIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"ZVFWIMG5.012", "zvfwimg5.012", true},
      {"ComPort", "COMPORT", true},
      {"", "", true},
      {"COM", "COM1", false},
      // Bytes 0x20 apart that are not letters: a fold by bit arithmetic would match them.
      {"[", "{", false},
      {"@", "`", false},
      {"\xC3\xA9", "\xC3\x89", false},  // é and É: outside ASCII, no case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace zev
