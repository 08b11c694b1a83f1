#include "gui/settings/profile_store.h"

#include <gtest/gtest.h>

#include "tests/support/profile_root.h"
#include "tests/support/registry.h"

namespace zev {
namespace {

using testing::RegistryTreeAsIni;

using RegistryStoreTest = testing::ProfileRootTest;

TEST(RegistryStore, LivesUnderTheUsersSoftwareKey) {
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Location(), "HKEY_CURRENT_USER\\Software\\Quorvex\\zevlink");
  // A name must not climb to another key.
  EXPECT_EQ(OpenProfileStore("Quorvex\\..\\Microsoft", "zevlink"), nullptr);
  EXPECT_EQ(OpenProfileStore("", "zevlink"), nullptr);
}

// How values read back is the same for every store (profile_store_test.cpp);
// here, what only the registry has: a type for every value.
TEST_F(RegistryStoreTest, IntegersAndTextsKeepTheirTypes) {
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Location(), "HKEY_CURRENT_USER\\" + m_root + "\\Quorvex\\zevlink");
  ASSERT_TRUE(store->WriteValues("ZEV5 ARM11", {{"Baudrate", 4}, {"ComPort", -1}, {"ConfigFile", "Café/größe.cfg"}}));
  // An integer is no text and a text no integer.
  int n = 7;
  std::string text = "unchanged";
  EXPECT_FALSE(store->ReadString("ZEV5 ARM11", "Baudrate", text));
  EXPECT_FALSE(store->ReadInt("ZEV5 ARM11", "ConfigFile", n));
  EXPECT_EQ(n, 7);
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(RegistryTreeAsIni(m_root + "\\Quorvex\\zevlink"),
            "[ZEV5 ARM11]\nBaudrate=4\nComPort=-1\nConfigFile=Café/größe.cfg\n");
}

TEST_F(RegistryStoreTest, TextsWithoutTheirEndOrWithAnOddLengthAreReadSafely) {
  const std::string section = m_root + "\\Quorvex\\zevlink\\ZEV5 ARM11";
  // "ab" without the closing zero, "xy" followed by one stray byte, and an
  // empty value of no bytes at all.
  ASSERT_TRUE(testing::SetRegistryRaw(section, "A", testing::kRegSz, std::string("a\0b\0", 4)));
  ASSERT_TRUE(testing::SetRegistryRaw(section, "B", testing::kRegSz, std::string("x\0y\0z", 5)));
  ASSERT_TRUE(testing::SetRegistryRaw(section, "C", testing::kRegSz, std::string()));
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_NE(store, nullptr);
  std::string text;
  EXPECT_TRUE(store->ReadString("ZEV5 ARM11", "A", text));
  EXPECT_EQ(text, "ab");
  EXPECT_TRUE(store->ReadString("ZEV5 ARM11", "B", text));
  EXPECT_EQ(text, "xy");
  EXPECT_TRUE(store->ReadString("ZEV5 ARM11", "C", text));
  EXPECT_EQ(text, "");
}

// The registry's own errors are tried in cli_sim_win32_test.cpp, where a
// key the store cannot create is set up.
TEST_F(RegistryStoreTest, AFailedWriteSaysWhereAndWhy) {
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_NE(store, nullptr);
  const std::string key = store->Location() + "\\ZEV5 ARM11";
  // Too long for a value this store keeps; refused before the registry is asked.
  EXPECT_FALSE(store->WriteValues("ZEV5 ARM11", {{"Baudrate", 1}, {"ConfigFile", std::string(600000, 'x')}}));
  EXPECT_EQ(store->WriteFailure(), "the value ConfigFile in " + key + " is too long to be kept");
  // The next write that succeeds leaves nothing to explain.
  EXPECT_TRUE(store->WriteInt("ZEV5 ARM11", "Baudrate", 2));
  EXPECT_EQ(store->WriteFailure(), "");
}

}  // namespace
}  // namespace zev
