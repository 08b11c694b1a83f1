/*
 * Table tests for dotted-address parsing. Every text goes through both ParseIpAddress and
 * IsIpAddressText.
 */
#include "setup/ip_address.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

struct IpCase {
  const char* text;
  uint32_t expected;
  // Whether the text is an address, which the value cannot say for all ones.
  bool isAddress;
};

TEST(ParseIpAddress, Table) {
  // "1..3.4" shows an empty part counting as 0, giving 0x01000304. A leading zero counts as a
  // digit, so "0001" is refused. Spaces, signs and commas are refused.
  const IpCase cases[] = {
      {"192.168.1.10", 0xC0A8010Au, true},
      {"0.0.0.0", 0u, true},
      {"10.0.0.1", 0x0A000001u, true},
      {"255.255.255.254", 0xFFFFFFFEu, true},
      {"255.255.255.255", kInvalidIpAddress, true},
      {"01.002.3.4", 0x01020304u, true},
      {"000.000.000.001", 1u, true},
      {"1..3.4", 0x01000304u, true},
      {"...", 0u, true},
      {"1.2.3", kInvalidIpAddress, false},
      {"1.2.3.4.", kInvalidIpAddress, false},
      {"1.2.3.4.5", kInvalidIpAddress, false},
      {"1.2.3.256", kInvalidIpAddress, false},
      {"256.1.1.1", kInvalidIpAddress, false},
      {"999.1.1.1", kInvalidIpAddress, false},
      {"1.2.3.0004", kInvalidIpAddress, false},
      {"0001.2.3.4", kInvalidIpAddress, false},
      {"", kInvalidIpAddress, false},
      {" 1.2.3.4", kInvalidIpAddress, false},
      {"1.2.3.4 ", kInvalidIpAddress, false},
      {"1.2.3.4x", kInvalidIpAddress, false},
      {"1.2.-3.4", kInvalidIpAddress, false},
      {"abc", kInvalidIpAddress, false},
      {"1,2,3,4", kInvalidIpAddress, false},
  };
  for (const IpCase& c : cases) {
    EXPECT_EQ(ParseIpAddress(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(IsIpAddressText(c.text), c.isAddress) << '"' << c.text << '"';
  }
}

TEST(ParseIpAddress, EmbeddedNulIsNotTheEnd) {
  // The 8-character string keeps a trailing zero byte. It is neither digit nor dot, so the text is
  // refused rather than read as ending at the zero.
  EXPECT_EQ(ParseIpAddress(std::string("1.2.3.4\0", 8)), kInvalidIpAddress);
  EXPECT_FALSE(IsIpAddressText(std::string("1.2.3.4\0", 8)));
}

}  // namespace
}  // namespace zev
