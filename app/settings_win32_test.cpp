// The settings in the registry, as the application reads and writes them.

#include <gtest/gtest.h>

#include "app/app_test_fixture.h"
#include "app/zevsetup_app.h"
#include "app/zevsetup_dlg.h"
#include "tests/support/registry.h"

namespace zev::testing {
namespace {

namespace r = res;

using RegistrySettingsTest = AppTest;

// What Ok stores and Cancel leaves alone is the same for every store
// (settings_test.cpp); here, what only the registry has.
//
// Values of the wrong type (another program's, or damage) read as absent:
// the defaults are shown, and OK replaces them with values of the right type.
TEST_F(RegistrySettingsTest, ValuesOfTheWrongTypeGiveTheDefaults) {
  const std::string section = m_registryRoot + "\\Quorvex\\zevlink\\ZEV5 ARM11";
  ASSERT_TRUE(SetRegistryText(section, "ComPort", "3"));
  ASSERT_TRUE(SetRegistryRaw(section, "Baudrate", kRegBinary, std::string("\x02\x00", 2)));
  ASSERT_TRUE(SetRegistryRaw(section, "ZevIP", kRegDword, std::string("\x01\x02\x03\x04", 4)));
  ui.Then([](ScriptedBackend& h) {
      EXPECT_EQ(h.Selection(r::kPortList), 0);
      EXPECT_EQ(h.Selection(r::kSpeedList), 0);
      EXPECT_EQ(h.Text(r::kIpAddressEdit), "111.111.111.111");
    })
      .Click(IDOK);
  EXPECT_EQ(RunApp(), IDOK);
  const std::string stored = ReadIni();
  EXPECT_NE(stored.find("ComPort=0\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("Baudrate=0\n"), std::string::npos) << stored;
  EXPECT_NE(stored.find("ZevIP=111.111.111.111\n"), std::string::npos) << stored;
}

}  // namespace
}  // namespace zev::testing
