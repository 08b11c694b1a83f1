// The settings as the window and the command line both read and write
// them, on the INI file of a test's own.

#include "settings/window_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/settings/profile_store_testing.h"
#include "tests/support/files.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

class WindowSettingsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh root, so no test sees another test's INI file.
  void SetUp() override { SetProfileRootForTesting(root.Path()); }
  // The root is reset before the temporary directory is removed, so later stores are not pointed
  // at a directory that no longer exists.
  void TearDown() override { SetProfileRootForTesting(""); }
  void WriteIni(const std::string& text) {
    // This is the user's file that the stores opened through OpenSettingsStore read and write in
    // these tests.
    testing::WriteFile(root.File("Quorvex/zevlink.ini"), text);
  }
  testing::TempDir root;
};

TEST_F(WindowSettingsTest, WithoutAStoreEveryValueIsItsDefault) {
  const WindowSettings s = ReadWindowSettings(nullptr);
  EXPECT_EQ(s.speedIndex, 0);
  EXPECT_EQ(s.portIndex, 0);
  EXPECT_EQ(s.ip, "111.111.111.111");
  EXPECT_EQ(s.mask, "255.255.255.0");
  EXPECT_EQ(s.gateway, "255.255.255.255");
  EXPECT_EQ(s.host, "111.111.111.111");
  EXPECT_EQ(s.configFile, "");
  EXPECT_FALSE(s.mergeRecords);
  // Without a store there is nowhere to write, so the write reports failure instead of doing
  // nothing in silence.
  EXPECT_FALSE(WriteWindowSettings(nullptr, s));
  EXPECT_TRUE(ReadPortMap(nullptr).empty());
}

// A bench's [Ports] and defaults in the machine's file: the window shows
// them, the user's own entries win, and Ok keeps them out of the user's file.
TEST_F(WindowSettingsTest, TheMachinesSettingsAreReadButOkWritesOnlyTheUsersChanges) {
  testing::TempDir machine;
  testing::WriteFile(machine.File("Quorvex/zevlink.ini"),
                     "[ZEV5 ARM11]\nBaudrate=4\nSubnet=255.255.0.0\n[Ports]\nCOM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB1\n");
  WriteIni("[Ports]\nCOM2=/dev/ttyACM0\n");
  // The machine's directory is added as a second root, read behind the user's one.
  SetProfileRootForTesting(root.Path(), {machine.Path()});
  auto store = OpenSettingsStore();
  ASSERT_NE(store, nullptr);
  WindowSettings s = ReadWindowSettings(store.get());
  EXPECT_EQ(s.speedIndex, 4);
  EXPECT_EQ(s.mask, "255.255.0.0");
  // COM1 comes from the machine's file, and COM2 from the user's file, whose entry wins over the
  // machine's /dev/ttyUSB1.
  EXPECT_EQ(ReadPortMap(store.get()), (PortMap{{1, "/dev/ttyUSB0"}, {2, "/dev/ttyACM0"}}));
  s.ip = "10.0.0.2";
  ASSERT_TRUE(WriteWindowSettings(store.get(), s));
  // Baudrate and Subnet equal the machine's values and are left out. PortDevice is absent because
  // both device strings are empty. The user's [Ports] section stays first, followed by a blank
  // line and the new section.
  EXPECT_EQ(testing::ReadFile(root.File("Quorvex/zevlink.ini")),
            "[Ports]\nCOM2=/dev/ttyACM0\n\n[ZEV5 ARM11]\nComPort=0\nZevIP=10.0.0.2\nGateway=255.255.255.255\n"
            "HostIP=111.111.111.111\nConfigFile=\n");
}

TEST_F(WindowSettingsTest, WhatIsWrittenIsReadBackAndMergeRecordsIsLeftAsStored) {
  WriteIni("[ZEV5 ARM11]\nMergeRecords=1\n");
  auto store = OpenSettingsStore();
  ASSERT_NE(store, nullptr);
  WindowSettings s = ReadWindowSettings(store.get());
  EXPECT_TRUE(s.mergeRecords);
  s.speedIndex = 4;
  s.portIndex = 2;
  s.ip = "10.0.0.2";
  s.configFile = "box.cfg";
  s.mergeRecords = false;
  ASSERT_TRUE(WriteWindowSettings(store.get(), s));
  // A second store reads the file anew, so the values are checked as stored on disk and not as
  // held by the first store.
  const WindowSettings again = ReadWindowSettings(OpenSettingsStore().get());
  EXPECT_EQ(again.speedIndex, 4);
  EXPECT_EQ(again.portIndex, 2);
  EXPECT_EQ(again.ip, "10.0.0.2");
  EXPECT_EQ(again.configFile, "box.cfg");
  // The window has no control for it: Ok never writes it.
  EXPECT_TRUE(again.mergeRecords);
}

TEST_F(WindowSettingsTest, PortsMapsComNamesAndRefusesWhatNoPortCanUse) {
  // The lower-case name with spaces around '=' is taken as COM12. COM0 has no number, LPT1 is not
  // a COM name, and COM4 names no device.
  WriteIni("[Ports]\nCOM3=/dev/ttyUSB0\ncom12 = /dev/pts/7\nCOM0=/dev/never\nLPT1=/dev/lp0\nCOM4=\n");
  auto store = OpenSettingsStore();
  ASSERT_NE(store, nullptr);
  const PortMap map = ReadPortMap(store.get());
  EXPECT_EQ(map, (PortMap{{3, "/dev/ttyUSB0"}, {12, "/dev/pts/7"}}));
  const std::vector<RefusedPortEntry> refused = RefusedPortEntries(store->ReadSection(kPortsSection));
  // The refused entries come in file order: COM0, LPT1, then COM4.
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_EQ(refused[0].name, "COM0");
  EXPECT_EQ(refused[1].name, "LPT1");
  EXPECT_EQ(refused[2].why, "names no device");
  // Said with the file and the key; an overridden value is not judged.
  WriteIni("[ZEV5 ARM11]\nBaudrate=fast\nZevIP=1.2.3\n");
  auto again = OpenSettingsStore();
  const std::vector<std::string> lines = RefusedSettings(*again, SettingsOverridden{});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[ZEV5 ARM11] Baudrate=\"fast\" refused: not a number"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("ZevIP=\"1.2.3\" refused: not a valid IP address"), std::string::npos) << lines[1];
  SettingsOverridden byOptions;
  byOptions.speedIndex = byOptions.ip = true;
  // Each value a front end replaces is skipped, so the same file brings no line at all.
  EXPECT_TRUE(RefusedSettings(*again, byOptions).empty());
}

// A port behind a serial device server: mapped and remembered like a
// device, refused only when its URL cannot name a server's port.
TEST_F(WindowSettingsTest, PortsAndThePortDeviceTakeNetworkUrls) {
  // COM5 names a server but no port on it, the one entry that is expected to be refused.
  WriteIni("[Ports]\nCOM3=rfc2217://bench-7:4001\nCOM4=socket://[::1]:4002\nCOM5=rfc2217://bench-7\n"
           "[ZEV5 ARM11]\nPortDevice=rfc2217://10.0.0.5:4003\n");
  auto store = OpenSettingsStore();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(ReadPortMap(store.get()).at(3), "rfc2217://bench-7:4001");
  EXPECT_EQ(ResolvePort("COM4", ReadPortMap(store.get())).device, "socket://[::1]:4002");
  const std::vector<RefusedPortEntry> refused = RefusedPortEntries(store->ReadSection(kPortsSection));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].name, "COM5");
  EXPECT_NE(refused[0].why.find("no port number"), std::string::npos) << refused[0].why;
  const WindowSettings settings = ReadWindowSettings(store.get());
  // The remembered URL parses, so PortDevicesToOffer adds it to the list, and ReadWindowSettings
  // then finds it there and chooses it.
  EXPECT_EQ(settings.portDevice, "rfc2217://10.0.0.5:4003") << "remembered, and chosen";
  const std::vector<std::string> lines = RefusedSettings(*store, SettingsOverridden{});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[Ports] COM5=\"rfc2217://bench-7\" refused: no port number"), std::string::npos) << lines[0];

  // 99999 is refused as a port number, so the URL is not offered and cannot become the chosen
  // device.
  WriteIni("[ZEV5 ARM11]\nPortDevice=socket://bench-7:99999\n");
  auto wrong = OpenSettingsStore();
  const WindowSettings none = ReadWindowSettings(wrong.get());
  EXPECT_EQ(std::find(none.portDevices.begin(), none.portDevices.end(), "socket://bench-7:99999"), none.portDevices.end());
  const std::vector<std::string> said = RefusedSettings(*wrong, SettingsOverridden{});
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("PortDevice=\"socket://bench-7:99999\" refused: not a port number"), std::string::npos) << said[0];
}

}  // namespace
}  // namespace zev
