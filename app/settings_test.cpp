// The seven settings through the main dialog, whichever store holds them.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/app_test_fixture.h"

namespace zev::testing {
namespace {

namespace r = res;

using StoredSettingsTest = AppTest;

// The last COM name, and a file name with a space and letters outside ASCII.
const DialogSettings kEntered = {.port = 18,
                                 .speed = 4,
                                 .ipAddress = "192.168.1.10",
                                 .subnetMask = "255.255.0.0",
                                 .gateway = "192.168.1.1",
                                 .hostIp = "192.168.1.2",
                                 .configFile = "C:/Konfiguration/größe ü.cfg"};

TEST_F(StoredSettingsTest, OkStoresTheSevenAndTheNextRunShowsThem) {
  EnterSettings(ui, kEntered).Click(IDOK);
  EXPECT_EQ(RunApp(), IDOK);
  EXPECT_FALSE(m_settingsWriteFailed);
#ifdef _WIN32
  // Listed by name, as the registry has no order of its own.
  const std::string expected =
      "[ZEV5 ARM11]\nBaudrate=4\nComPort=18\nConfigFile=C:/Konfiguration/größe ü.cfg\nGateway=192.168.1.1\n"
      "HostIP=192.168.1.2\nSubnet=255.255.0.0\nZevIP=192.168.1.10\n";
#else
  // In the order the dialog writes them.
  const std::string expected =
      "[ZEV5 ARM11]\nBaudrate=4\nComPort=18\nZevIP=192.168.1.10\nSubnet=255.255.0.0\nGateway=192.168.1.1\n"
      "HostIP=192.168.1.2\nConfigFile=C:/Konfiguration/größe ü.cfg\n";
#endif
  EXPECT_EQ(ReadIni(), expected);

  ui.Then([](ScriptedBackend& h) { ExpectShown(h, kEntered); }).Click(IDOK);  // unchanged values are written all the same
  EXPECT_EQ(RunApp(), IDOK);
  EXPECT_EQ(ReadIni(), expected);
}

TEST_F(StoredSettingsTest, CancelEscapeAndTheCloseBoxStoreNothing) {
  struct Case {
    const char* name;
    std::function<void(ScriptedBackend&)> close;
  };
  const Case cases[] = {
      {"Cancel", [](ScriptedBackend& b) { b.Click(IDCANCEL); }},
      {"Escape", [](ScriptedBackend& b) { b.PressEscape(); }},
      {"close box", [](ScriptedBackend& b) { b.PressCloseBox(); }},
  };
  auto changeAndClose = [&](const Case& c) {
    ui.Choose(r::kPortList, 7).Type(r::kIpAddressEdit, "10.9.9.9");
    c.close(ui);
    EXPECT_EQ(RunApp(), IDCANCEL) << c.name;
    EXPECT_FALSE(m_settingsWriteFailed) << c.name;
  };
  // On a first run not even an empty file or key is left behind.
  for (const Case& c : cases) {
    changeAndClose(c);
    EXPECT_FALSE(SettingsStored()) << c.name;
  }
  // Settings stored by an earlier Ok stay as they were.
  EnterSettings(ui, kEntered).Click(IDOK);
  ASSERT_EQ(RunApp(), IDOK);
  ASSERT_TRUE(SettingsStored());
  const std::string stored = ReadIni();
  for (const Case& c : cases) {
    changeAndClose(c);
    EXPECT_EQ(ReadIni(), stored) << c.name;
  }
}

}  // namespace
}  // namespace zev::testing
