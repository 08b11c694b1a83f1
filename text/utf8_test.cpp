#include "text/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zev {
namespace {

// Counting, cutting and locating characters must agree on where each
// character starts, for well-formed and stray bytes alike.
TEST(Utf8Walk, CountCutAndOffsetAgree) {
  struct Case {
    const char* text;
    int characters;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},           // été
      {"\xE2\x82\xAC" "1", 2},            // €1
      {"\xF0\x9F\x94\x8C!", 2},           // a four-byte sequence
      {"\x80\x80", 1},                    // stray continuation bytes at the start
      {"a\x80\x80" "b", 2},               // stray ones after a character belong to it
  };
  for (const Case& c : cases) {
    const std::string text = c.text;
    EXPECT_EQ(CharacterCount(text), c.characters) << text;
    for (int k = -1; k <= c.characters + 1; ++k) {
      const std::string first = FirstCharacters(text, k);
      EXPECT_EQ(CharacterCount(first), std::clamp(k, 0, c.characters)) << text << " " << k;
      EXPECT_EQ(first, text.substr(0, static_cast<size_t>(ByteOffsetOfCharacter(text, k)))) << text << " " << k;
    }
  }
}

TEST(Utf8Walk, AppendsEachCodePointAsOneCharacter) {
  struct Case {
    uint32_t codePoint;
    const char* bytes;
  };
  const Case cases[] = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendUtf8(out, c.codePoint);
    EXPECT_EQ(out, std::string("x") + c.bytes) << std::hex << c.codePoint;
    EXPECT_EQ(CharacterCount(out), 2) << std::hex << c.codePoint;
  }
}

}  // namespace
}  // namespace zev
