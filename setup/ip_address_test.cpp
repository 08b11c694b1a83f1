#include "setup/ip_address.h"

#include <gtest/gtest.h>

namespace zev {
namespace {

struct IpCase {
  const char* text;
  uint32_t expected;
};

TEST(ParseIpAddress, Table) {
  const IpCase cases[] = {
      {"192.168.1.10", 0xC0A8010Au},
      {"0.0.0.0", 0u},
      {"10.0.0.1", 0x0A000001u},
      {"255.255.255.254", 0xFFFFFFFEu},
      {"255.255.255.255", kInvalidIpAddress},
      {"01.002.3.4", 0x01020304u},
      {"000.000.000.001", 1u},
      {"1..3.4", 0x01000304u},
      {"...", 0u},
      {"1.2.3", kInvalidIpAddress},
      {"1.2.3.4.", kInvalidIpAddress},
      {"1.2.3.4.5", kInvalidIpAddress},
      {"1.2.3.256", kInvalidIpAddress},
      {"256.1.1.1", kInvalidIpAddress},
      {"999.1.1.1", kInvalidIpAddress},
      {"1.2.3.0004", kInvalidIpAddress},
      {"0001.2.3.4", kInvalidIpAddress},
      {"", kInvalidIpAddress},
      {" 1.2.3.4", kInvalidIpAddress},
      {"1.2.3.4 ", kInvalidIpAddress},
      {"1.2.3.4x", kInvalidIpAddress},
      {"1.2.-3.4", kInvalidIpAddress},
      {"abc", kInvalidIpAddress},
      {"1,2,3,4", kInvalidIpAddress},
  };
  for (const IpCase& c : cases) {
    EXPECT_EQ(ParseIpAddress(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(ParseIpAddress, EmbeddedNulIsNotTheEnd) {
  EXPECT_EQ(ParseIpAddress(std::string("1.2.3.4\0", 8)), kInvalidIpAddress);
}

}  // namespace
}  // namespace zev
