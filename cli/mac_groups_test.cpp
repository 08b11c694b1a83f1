/*
 * Checks which serial numbers SharedMacGroups puts together and in what order, and how
 * SharedMacText names each serial with the text `where` gives for it.
 */
#include "cli/mac_groups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zev::cli {
namespace {

TEST(SharedMacGroups, SerialsThatGiveOneMacAddressAreGrouped) {
  struct Case {
    const char* name;
    std::vector<std::string> serials;
    std::vector<MacGroup> groups;
  };
  // Grouping follows the first six characters only. A different seventh character still groups and
  // a different sixth does not, and "1234567890" joins "12345678". "30000002" given twice counts
  // once, and "99999999" alone makes no group. The five-character "12345" gives no address, so
  // repeating it groups nothing, and "123456" alone is no group.
  const Case cases[] = {
      {"none", {}, {}},
      {"consecutive", {"20010001", "20010002"}, {{"02E5A7200100", {"20010001", "20010002"}}}},
      {"seventh character differs", {"20010001", "20010011"}, {{"02E5A7200100", {"20010001", "20010011"}}}},
      {"sixth character differs", {"20010001", "20010101"}, {}},
      {"one box twice", {"20010001", "20010001"}, {}},
      {"two groups, each in the order given, the groups by their first serial",
       {"30000002", "20010001", "99999999", "30000001", "20010003", "20010002", "30000002"},
       {{"02E5A7300000", {"30000002", "30000001"}}, {"02E5A7200100", {"20010001", "20010003", "20010002"}}}},
      {"ten characters", {"1234567890", "12345678"}, {{"02E5A7123456", {"1234567890", "12345678"}}}},
      // The box refuses Transmit without six characters: it is given no MAC address.
      {"too short", {"12345", "123456", "12345"}, {}},
      {"none read", {"", "", "123456"}, {}},
      // Two characters make one byte, "A" counting as 0x11: A0 packs as 10 does.
      {"letters", {"A0000001", "10000001"}, {{"02E5A7100000", {"A0000001", "10000001"}}}},
  };
  for (const Case& c : cases) {
    const std::vector<MacGroup> groups = SharedMacGroups(c.serials);
    ASSERT_EQ(groups.size(), c.groups.size()) << c.name;
    for (size_t i = 0; i < groups.size(); ++i) {
      EXPECT_EQ(groups[i].mac, c.groups[i].mac) << c.name;
      EXPECT_EQ(groups[i].serials, c.groups[i].serials) << c.name;
    }
  }
}

TEST(SharedMacGroups, TheWarningNamesEverySerialWithWhereItIs) {
  const MacGroup group{"02E5A7200100", {"20010001", "20010002", "20010003"}};
  // Each `where` text is appended directly after its serial, so it carries its own leading space.
  EXPECT_EQ(SharedMacText(group, {" (P1)", " (P2, P3)", " (P4)"}),
            "serials 20010001 (P1), 20010002 (P2, P3) and 20010003 (P4) give one MAC address 02E5A7200100 (made from "
            "a serial number's first six characters): on one network these boxes disturb each other");
  // With `where` left empty the serials stand bare; rfind at 0 checks only the start of the text.
  EXPECT_EQ(SharedMacText({"02E5A7200100", {"20010001", "20010002"}})
                .rfind("serials 20010001 and 20010002 give one MAC address 02E5A7200100 (", 0),
            0u);
}

}  // namespace
}  // namespace zev::cli
