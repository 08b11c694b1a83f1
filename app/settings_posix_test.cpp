/*
 * Tests, on POSIX, how the dialog's settings file is read and written. The file is replaced in one
 * step on Ok, and Cancel leaves it as it is. Out-of-range indexes are stored as -1, and overlong
 * stored addresses are shown but refused on Ok. Damaged, duplicated or unwritable files do not
 * stop the dialog. MergeRecords is read but never written, and a Ports section maps COM names to
 * device paths. PortDeviceTest builds its own device directory so that the list of serial devices
 * and the remembered device choice can be checked against known nodes.
 */
#include "app/zevsetup_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/app_test_fixture.h"
#include "app/zevsetup_dlg.h"
#include "tests/support/dir_watch.h"

namespace zev::testing {
namespace {

namespace r = res;

using SettingsTest = AppTest;

// What Ok stores and Cancel leaves alone is the same for every store
// (settings_test.cpp); here, how the file is replaced.
TEST_F(SettingsTest, OkReplacesTheFileInOneStep) {
  // The watch is set up on the settings directory before the run, so that every change Ok makes is
  // recorded.
  WriteIni("[ZEV5 ARM11]\nComPort=3\nZevIP=10.0.0.1\n");
  DirectoryWatch watch(m_config.Path() + "/Quorvex");
  if (!watch.Active()) GTEST_SKIP() << "no directory watch on this system";
  ui.Type(r::kIpAddressEdit, "192.168.1.10").Click(IDOK);
  EXPECT_EQ(RunApp(), IDOK);
  EXPECT_FALSE(m_settingsWriteFailed);
  // The seven arrive in one replacement of the file, never a few at a time.
  EXPECT_EQ(watch.Take().movedIn, std::vector<std::string>{"zevlink.ini"});
  EXPECT_NE(ReadIni().find("ZevIP=192.168.1.10\n"), std::string::npos) << ReadIni();
}

// Not even rewritten in the form Ok would give it.
TEST_F(SettingsTest, CancelLeavesAFileWrittenByHandAsItIs) {
  const std::string stored = "[ZEV5 ARM11]\nComPort=3\nZevIP=10.0.0.1\n";
  WriteIni(stored);
  ui.Type(r::kIpAddressEdit, "10.9.9.9").Click(IDCANCEL);
  EXPECT_EQ(RunApp(), IDCANCEL);
  EXPECT_EQ(ReadIni(), stored);
}

TEST_F(SettingsTest, IndexesOutsideTheListsAreSavedAsMinusOne) {
  // ComPort=25 lies past the list and Baudrate=-7 lies before it. Both lists show no selection,
  // and Ok saves each as -1.
  WriteIni("[ZEV5 ARM11]\nComPort=25\nBaudrate=-7\n");
  ui.Then([](ScriptedBackend& h) {
      EXPECT_EQ(h.Selection(r::kPortList), -1);
      EXPECT_EQ(h.Selection(r::kSpeedList), -1);
    })
      .Click(IDOK);
  EXPECT_EQ(RunApp(), IDOK);
  EXPECT_NE(ReadIni().find("ComPort=-1\n"), std::string::npos);
  EXPECT_NE(ReadIni().find("Baudrate=-1\n"), std::string::npos);
}

// The stored text is 16 characters, one more than the 15 the address edits take. The dialog shows
// it whole but refuses Ok and puts focus on that edit. Escape then leaves the file byte for byte
// as it was.
TEST_F(SettingsTest, OverlongStoredTextsAreShownWholeAndRefusedOnOk) {
  const std::string longText = "111.111.111.1111";  // 16 characters
  struct Case {
    const char* entry;
    int control;
  };
  const Case cases[] = {{"ZevIP", r::kIpAddressEdit},
                        {"Subnet", r::kSubnetMaskEdit},
                        {"Gateway", r::kGatewayEdit},
                        {"HostIP", r::kHostIpEdit}};
  for (const Case& c : cases) {
    const std::string stored = std::string("[ZEV5 ARM11]\n") + c.entry + "=" + longText + "\n";
    WriteIni(stored);
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    b.Then([&](ScriptedBackend& h) { EXPECT_EQ(h.Text(c.control), longText) << c.entry; })
        .Click(IDOK)
        .Then([&](ScriptedBackend& h) {
          ASSERT_EQ(h.MessageBoxes().size(), 1u) << c.entry;
          EXPECT_EQ(h.MessageBoxes()[0].text, "Please enter no more than 15 characters.");
          EXPECT_EQ(h.MessageBoxes()[0].caption, "zevlink");
          EXPECT_EQ(h.FocusId(), c.control) << c.entry;
          EXPECT_EQ(h.Active()->tmpl->id, r::kMainDialog);
        })
        .PressEscape();
    EXPECT_EQ(RunApp(), IDCANCEL);
    EXPECT_EQ(ReadIni(), stored) << c.entry;
  }
}

TEST_F(SettingsTest, DamagedFileGivesDefaultsOrWhatParsesAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::string content;
    int port;
    int speed;
    const char* ip;
  };
  const Case cases[] = {
      {"binary junk", std::string("\x7f" "ELF\x00\x01\xff\xfe[\x00]\n=\n\xc3\x28garbage", 23), 0, 0, "111.111.111.111"},
      {"missing section", "[Other]\nComPort=5\nZevIP=9.9.9.9\n", 0, 0, "111.111.111.111"},
      {"huge and bad values", "[ZEV5 ARM11]\nComPort=123456789012345\nBaudrate=fast\nZevIP=10.0.0.1\n", 0, 0,
       "10.0.0.1"},
      {"duplicate keys", "[ZEV5 ARM11]\nComPort=3\nComPort=4\nZevIP=10.0.0.2\nZevIP=10.0.0.3\n", 3, 0, "10.0.0.2"},
      {"no trailing newline", "[ZEV5 ARM11]\nBaudrate=2\nZevIP=10.0.0.4", 0, 2, "10.0.0.4"},
  };
  for (const Case& c : cases) {
    WriteIni(c.content);
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    b.Then([&](ScriptedBackend& h) {
       EXPECT_EQ(h.Selection(r::kPortList), c.port) << c.name;
       EXPECT_EQ(h.Selection(r::kSpeedList), c.speed) << c.name;
       EXPECT_EQ(h.Text(r::kIpAddressEdit), c.ip) << c.name;
     }).Click(IDOK);
    EXPECT_EQ(RunApp(), IDOK) << c.name;
    std::string after = ReadIni();
    // Every line that was there is still there, in the same order.
    size_t from = 0;
    std::string content = c.content;
    size_t pos = 0;
    while (pos < content.size()) {
      size_t nl = content.find('\n', pos);
      std::string line = content.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      pos = nl == std::string::npos ? content.size() : nl + 1;
      // rfind(prefix, 0) == 0 is a starts-with test.
      if (line.rfind("ComPort=", 0) == 0 || line.rfind("Baudrate=", 0) == 0 || line.rfind("ZevIP=", 0) == 0) {
        continue;  // the first of these in our section is rewritten
      }
      size_t at = after.find(line, from);
      EXPECT_NE(at, std::string::npos) << c.name << ": lost line " << line;
      if (at != std::string::npos) from = at + line.size();
    }
    std::string ip;
    // A separate reader sees the values Ok just wrote. In the binary-junk case that means ComPort
    // 0, not the reader's default of 99.
    CZevsetupApp reader;
    reader.SetRegistryKey("Quorvex");
    EXPECT_EQ(reader.GetProfileString(kSettingsSection, "ZevIP", "none"), c.ip) << c.name;
    EXPECT_EQ(reader.GetProfileInt(kSettingsSection, "ComPort", 99), c.port) << c.name;
  }
}

TEST_F(SettingsTest, UnwritableSettingsStillCloseOnOk) {
  // A plain file where the settings directory should be.
  std::ofstream(m_config.Path() + "/Quorvex") << "in the way";
  ui.Type(r::kIpAddressEdit, "10.1.1.1").Click(IDOK);
  EXPECT_EQ(RunApp(), IDOK);
  EXPECT_TRUE(ui.MessageBoxes().empty());
  EXPECT_TRUE(m_settingsWriteFailed);  // for front ends that do report it
  std::ifstream in(m_config.Path() + "/Quorvex");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "in the way");
}

TEST_F(SettingsTest, MergeRecordsIsReadForTheDialogButNeverWritten) {
  struct Case {
    const char* name;
    std::string content;
    bool merge;
  };
  const Case cases[] = {
      {"no settings file", "", false},
      {"on", "[ZEV5 ARM11]\nMergeRecords=1\n", true},
      {"off", "[ZEV5 ARM11]\nComPort=2\nMergeRecords=0\n", false},
      {"not a number", "[ZEV5 ARM11]\nMergeRecords=yes\n", false},
      {"another section", "[Other]\nMergeRecords=1\n", false},
  };
  for (const Case& c : cases) {
    // The file from the previous case is removed, so the first case really starts without one.
    std::filesystem::remove(IniPath());
    if (!c.content.empty()) WriteIni(c.content);
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    b.Then([&](ScriptedBackend&) {
       const auto* dlg = static_cast<const CZevsetupDlg*>(AfxGetApp()->m_pMainWnd);
       ASSERT_NE(dlg, nullptr);
       EXPECT_EQ(dlg->m_MergeRecords, c.merge) << c.name;
     }).Click(IDOK);
    EXPECT_EQ(RunApp(), IDOK) << c.name;
    // Ok writes the seven and leaves the choice as it was stored, or absent.
    const std::string after = ReadIni();
    EXPECT_NE(after.find("ConfigFile="), std::string::npos) << c.name;
    const size_t first = after.find("MergeRecords=");
    if (c.content.find("MergeRecords=") == std::string::npos) {
      EXPECT_EQ(first, std::string::npos) << c.name;
    } else {
      // Wherever MergeRecords appears it is the last line, so the rest of the content, newline
      // included, must be found unchanged.
      const std::string line = c.content.substr(c.content.find("MergeRecords="));
      EXPECT_EQ(after.compare(first, line.size(), line), 0) << c.name << ": " << after;
      // The line must appear only once, so Ok has not appended a second copy.
      EXPECT_EQ(after.find("MergeRecords=", first + 1), std::string::npos) << c.name << ": " << after;
    }
  }
}

TEST_F(SettingsTest, PortsSectionMapsComNamesToDevices) {
  // Keys are matched regardless of case and spaces around "=". COM0, LPT1 and a COM4 with no
  // device are dropped.
  WriteIni("[Ports]\nCOM3=/dev/ttyUSB0\ncom12 = /dev/pts/7\nCOM0=/dev/never\nLPT1=/dev/lp0\nCOM4=\n");
  RunApp();
  const PortMap map = ReadPortMap(OpenSettingsStore().get());
  EXPECT_EQ(map, (PortMap{{3, "/dev/ttyUSB0"}, {12, "/dev/pts/7"}}));
  // Index 2 names COM3, as index 0 is COM1, so it resolves to the device mapped for COM3.
  EXPECT_EQ(ResolvePort(PortName(2), map).device, "/dev/ttyUSB0");
}

// A /dev of the test's own: two USB adapters, a modem-class one, a UART
// node (not offered: ttyS* nodes exist whether or not a UART is there),
// names that only look alike, and two by-id links.
class PortDeviceTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    namespace fs = std::filesystem;
    // These are plain files that stand as device nodes. ttyUSBx and tty0 only look like serial
    // names.
    for (const char* node : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyUSBx", "tty0"}) {
      std::ofstream(m_dev.File(node)) << "";
    }
    fs::create_directories(m_dev.File("serial/by-id"));
    // The by-id links are relative to their own directory, two levels below the device directory.
    fs::create_symlink("../../ttyUSB2", m_dev.File("serial/by-id/usb-Zz_Adapter_B-if00"));
    fs::create_symlink("../../ttyUSB10", m_dev.File("serial/by-id/usb-Aa_Adapter_A-if00"));
  }
  std::string Dev(const std::string& name) const { return m_dev.File(name); }
  // This is the list index of the first device after the COM names: 19 here, since COM19 sits at
  // 18.
  static constexpr int kFirstDevice = kListedComPorts;
};

TEST_F(PortDeviceTest, DevicesFollowTheComNamesInAStableOrder) {
  ui.Then([&](ScriptedBackend& h) {
      const auto& entries = h.Active()->Control(r::kPortList)->entries;
      ASSERT_EQ(entries.size(), 24u);
      EXPECT_EQ(entries[0], "COM1");
      EXPECT_EQ(entries[18], "COM19");
      const std::vector<std::string> devices(entries.begin() + kFirstDevice, entries.end());
      // USB nodes are ordered by number, so 2 comes before 10. The modem-class node follows, then
      // the by-id links sorted by name. ttyS0, ttyUSBx and tty0 are not offered.
      EXPECT_EQ(devices, (std::vector<std::string>{Dev("ttyUSB2"), Dev("ttyUSB10"), Dev("ttyACM0"),
                                                   Dev("serial/by-id/usb-Aa_Adapter_A-if00"),
                                                   Dev("serial/by-id/usb-Zz_Adapter_B-if00")}));
      EXPECT_EQ(h.Selection(r::kPortList), 0);
    })
      .Click(IDCANCEL);
  EXPECT_EQ(RunApp(), IDCANCEL);
}

TEST_F(PortDeviceTest, AChosenDeviceIsRememberedBesideTheComIndex) {
  WriteIni("[ZEV5 ARM11]\nComPort=4\n");
  // kFirstDevice + 1 is ttyUSB10. The stored ComPort=4 is kept beside it.
  ui.Choose(r::kPortList, kFirstDevice + 1).Click(IDOK);
  EXPECT_EQ(RunApp(), IDOK);
  // Readers that know only COM names still find the COM choice they made.
  EXPECT_NE(ReadIni().find("ComPort=4\n"), std::string::npos) << ReadIni();
  EXPECT_NE(ReadIni().find("PortDevice=" + Dev("ttyUSB10") + "\n"), std::string::npos) << ReadIni();

  // Next run: the device is selected; going back to a COM name forgets it.
  ui.Then([&](ScriptedBackend& h) { EXPECT_EQ(h.Selection(r::kPortList), kFirstDevice + 1); })
      .Choose(r::kPortList, 1)
      .Click(IDOK);
  EXPECT_EQ(RunApp(), IDOK);
  EXPECT_NE(ReadIni().find("ComPort=1\n"), std::string::npos) << ReadIni();
  EXPECT_NE(ReadIni().find("PortDevice=\n"), std::string::npos) << ReadIni();
  ui.Then([&](ScriptedBackend& h) { EXPECT_EQ(h.Selection(r::kPortList), 1); }).Click(IDCANCEL);
  EXPECT_EQ(RunApp(), IDCANCEL);
}

TEST_F(PortDeviceTest, StartUpSelectsTheRememberedDeviceIfPresentElseTheComIndex) {
  struct Case {
    const char* name;
    std::string stored;
    int selection;
  };
  // A remembered device that is present is selected at its own position. One that is missing falls
  // back to the ComPort index, or to -1 when that index is outside the COM names. ttyS0 is listed
  // only because it was remembered, and it comes after the five others.
  const Case cases[] = {
      {"device present", "ComPort=4\nPortDevice=" + Dev("ttyACM0"), kFirstDevice + 2},
      {"by-id name", "ComPort=4\nPortDevice=" + Dev("serial/by-id/usb-Zz_Adapter_B-if00"), kFirstDevice + 4},
      {"device unplugged", "ComPort=4\nPortDevice=" + Dev("ttyUSB7"), 4},
      {"unplugged, index outside the list", "ComPort=25\nPortDevice=" + Dev("ttyUSB7"), -1},
      {"no device remembered", "ComPort=3\nPortDevice=", 3},
      // An index past the COM names never picks a device by position.
      {"index past the COM names", "ComPort=" + std::to_string(kFirstDevice + 1), -1},
      // A device of another kind is offered while it is there, after the rest.
      {"remembered UART node", "ComPort=4\nPortDevice=" + Dev("ttyS0"), kFirstDevice + 5},
  };
  for (const Case& c : cases) {
    WriteIni("[ZEV5 ARM11]\n" + c.stored + "\n");
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    b.Then([&](ScriptedBackend& h) { EXPECT_EQ(h.Selection(r::kPortList), c.selection) << c.name; })
        .Click(IDCANCEL);
    EXPECT_EQ(RunApp(), IDCANCEL) << c.name;
  }
}

TEST_F(PortDeviceTest, ComOnlySettingsGetNoDeviceValue) {
  WriteIni("[ZEV5 ARM11]\nComPort=2\n");
  ui.Click(IDOK);
  EXPECT_EQ(RunApp(), IDOK);
  // When no device was stored or chosen, Ok writes no PortDevice key at all.
  EXPECT_EQ(ReadIni().find("PortDevice"), std::string::npos) << ReadIni();
}

TEST_F(PortDeviceTest, ConnectOpensTheChosenDevice) {
  ui.Then([](ScriptedBackend&) {
      auto* dlg = static_cast<CZevsetupDlg*>(AfxGetApp()->m_pMainWnd);
      dlg->m_ConnectAttempts = 1;
    })
      .Choose(r::kPortList, kFirstDevice + 2)
      .Click(r::kConnectButton)
      .Then([&](ScriptedBackend& h) {
        // A plain file is no terminal: the refusal names the device tried.
        ASSERT_EQ(h.MessageBoxes().size(), 1u);
        EXPECT_NE(h.MessageBoxes()[0].text.find(Dev("ttyACM0")), std::string::npos) << h.MessageBoxes()[0].text;
      })
      .Click(IDCANCEL);
  EXPECT_EQ(RunApp(), IDCANCEL);
}

}  // namespace
}  // namespace zev::testing
