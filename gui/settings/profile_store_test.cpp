// What every settings store does alike, whether it keeps its values in a
// file or in the registry.

#include "gui/settings/profile_store.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/profile_root.h"

namespace zev {
namespace {

using StoredValuesTest = testing::ProfileRootTest;

TEST_F(StoredValuesTest, AbsentValuesReadAsNothingAndLeaveTheTargetAlone) {
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_NE(store, nullptr);
  // Nothing stored at all, then a section that holds other entries only.
  for (bool sectionExists : {false, true}) {
    if (sectionExists) {
      ASSERT_TRUE(store->WriteInt("ZEV5 ARM11", "Baudrate", 4));
    }
    int n = 7;
    std::string text = "unchanged";
    EXPECT_FALSE(store->ReadInt("ZEV5 ARM11", "ComPort", n)) << sectionExists;
    EXPECT_FALSE(store->ReadString("ZEV5 ARM11", "ZevIP", text)) << sectionExists;
    EXPECT_EQ(n, 7);
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(store->ReadSection("Ports").empty()) << sectionExists;
  }
}

TEST_F(StoredValuesTest, WrittenValuesReadBackAsWritten) {
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_NE(store, nullptr);
  ASSERT_TRUE(store->WriteValues("ZEV5 ARM11", {{"Baudrate", 4}, {"ComPort", -1}, {"ConfigFile", "Café/größe.cfg"}}));
  int n = 0;
  std::string text;
  EXPECT_TRUE(store->ReadInt("ZEV5 ARM11", "ComPort", n));
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(store->ReadString("ZEV5 ARM11", "ConfigFile", text));
  EXPECT_EQ(text, "Café/größe.cfg");

  // Single writes, a new section beside the first and a value replaced.
  EXPECT_TRUE(store->WriteString("Ports", "COM3", "\\\\.\\CNCA0"));
  EXPECT_TRUE(store->WriteInt("ZEV5 ARM11", "Baudrate", 2));
  EXPECT_EQ(store->ReadSection("Ports"), (std::vector<std::pair<std::string, std::string>>{{"COM3", "\\\\.\\CNCA0"}}));
  EXPECT_TRUE(store->ReadInt("ZEV5 ARM11", "Baudrate", n));
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(store->ReadString("ZEV5 ARM11", "ConfigFile", text));
  EXPECT_EQ(text, "Café/größe.cfg");
}

}  // namespace
}  // namespace zev
