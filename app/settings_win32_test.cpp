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

TEST_F(RegistrySettingsTest, OkWritesTheSevenWithTheirTypesAndTheNextRunShowsThem) {
  ui.Choose(r::kPortList, 18)
      .Choose(r::kSpeedList, 4)
      .Type(r::kIpAddressEdit, "192.168.1.10")
      .Type(r::kSubnetMaskEdit, "255.255.0.0")
      .Type(r::kGatewayEdit, "192.168.1.1")
      .Type(r::kHostIpEdit, "192.168.1.2")
      .Type(r::kConfigFileEdit, "C:/Konfiguration/größe ü.cfg")
      .Click(IDOK);
  EXPECT_EQ(RunApp(), IDOK);
  EXPECT_FALSE(m_settingsWriteFailed);
  EXPECT_EQ(ReadIni(),
            "[ZEV5 ARM11]\n"
            "Baudrate=4\n"
            "ComPort=18\n"
            "ConfigFile=C:/Konfiguration/größe ü.cfg\n"
            "Gateway=192.168.1.1\n"
            "HostIP=192.168.1.2\n"
            "Subnet=255.255.0.0\n"
            "ZevIP=192.168.1.10\n");

  ui.Then([](ScriptedBackend& h) {
      EXPECT_EQ(h.Selection(r::kPortList), 18);
      EXPECT_EQ(h.Selection(r::kSpeedList), 4);
      EXPECT_EQ(h.Text(r::kConfigFileEdit), "C:/Konfiguration/größe ü.cfg");
    })
      .Click(IDCANCEL);
  EXPECT_EQ(RunApp(), IDCANCEL);
}

TEST_F(RegistrySettingsTest, FirstRunShowsTheDefaultsAndCancelCreatesNoKey) {
  ui.Then([](ScriptedBackend& h) {
      EXPECT_EQ(h.Selection(r::kPortList), 0);
      EXPECT_EQ(h.Selection(r::kSpeedList), 0);
      EXPECT_EQ(h.Text(r::kIpAddressEdit), "111.111.111.111");
      EXPECT_EQ(h.Text(r::kSubnetMaskEdit), "255.255.255.0");
      EXPECT_EQ(h.Text(r::kGatewayEdit), "255.255.255.255");
      EXPECT_EQ(h.Text(r::kHostIpEdit), "111.111.111.111");
      EXPECT_EQ(h.Text(r::kConfigFileEdit), "");
    })
      .Type(r::kIpAddressEdit, "10.9.9.9")
      .Click(IDCANCEL);
  EXPECT_EQ(RunApp(), IDCANCEL);
  EXPECT_EQ(ReadIni(), "");
}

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
