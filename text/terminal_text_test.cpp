#include "text/terminal_text.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

TEST(TerminalSafe, ShowsControlsAndStrayBytesAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"20012345", "20012345"},
      {"", ""},
      {"SN\x1b[2J", "SN\\x1B[2J"},
      {"a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f", "\\x7F"},
      // C1 controls in UTF-8 (U+009B is a CSI on some terminals), and one
      // raw byte of that value.
      {"\xC2\x9B" "1m", "\\xC2\\x9B1m"},
      {"\x9B" "1m", "\\x9B1m"},
      // Printable UTF-8 stays; broken, overlong and surrogate forms do not.
      {"Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xC3", "\\xC3"},
      {"\xC0\xAF", "\\xC0\\xAF"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"back\\slash", "back\\slash"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace zev
