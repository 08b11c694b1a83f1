/*
 * Checks VersionText and VersionDigits together against one table: 0, one- and two-digit codes,
 * the 100 boundary, 255 and codes above it. Each case prints its code on failure.
 */
#include "loader/version_codes.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

TEST(VersionCodes, TextAndDigitForms) {
  struct Case {
    VersionCode v;
    const char* text;
    const char* digits;
  };
  const Case cases[] = {
      {0, "unknown", "000"}, {1, "0.01", "001"},     {5, "0.05", "005"},     {7, "0.07", "007"},
      {20, "0.20", "020"},   {99, "0.99", "099"},    {100, "1.00", "100"},   {123, "1.23", "123"},
      {255, "2.55", "255"},  {256, "unknown", "000"}, {300, "unknown", "000"}, {65535, "unknown", "000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VersionText(c.v), c.text) << c.v;
    EXPECT_EQ(VersionDigits(c.v), c.digits) << c.v;
  }
}

}  // namespace
}  // namespace zev
