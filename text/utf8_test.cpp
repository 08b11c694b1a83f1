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

// A byte limit that falls inside a character drops that character whole;
// bytes that are no UTF-8 are not taken for the start of one.
TEST(Utf8Walk, ABytePrefixNeverEndsInsideACharacter) {
  struct Case {
    std::string text;
    size_t maxBytes;
    std::string kept;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},                       // é cut after its lead byte
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"a\xE2\x82\xAC", 3, "a"},                   // € cut after two of three bytes
      {"a\xF0\x9F\x94\x8C" "b", 4, "a"},        // a four-byte sequence cut after three
      {"a\xF0\x9F\x94\x8C" "b", 5, "a\xF0\x9F\x94\x8C"},
      {"ab\x80\x80\x80\x80", 3, "ab\x80"},       // stray continuation bytes stay
      {"\xC3\xA9", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FirstBytesWholeCharacters(c.text, c.maxBytes), c.kept) << c.text << " " << c.maxBytes;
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
