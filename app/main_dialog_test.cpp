/*
 * Tests the main dialog and its companion screens by scripting a headless backend. Each test
 * queues steps and checks on a ScriptedBackend, runs the app or a dialog, and then inspects the
 * recorded windows, message boxes and events. The tests cover the first-run defaults and the
 * newest-version labels read from files in the maintenance directory, address validation on Ok,
 * and the five ways to close the dialog. They also cover the About box reached from the system
 * menu, the minimised icon, and the rule that decides when Update is enabled.
 */
#include "app/zevsetup_dlg.h"

#include <gtest/gtest.h>

#include "app/app_test_fixture.h"
#include "resources/app_icon.h"

namespace zev::testing {
namespace {

namespace r = res;

using MainDialogTest = AppTest;

TEST_F(MainDialogTest, FirstRunShowsDefaultsAndOnlyConnectOkCancel) {
  struct Case {
    std::vector<std::string> files;
    const char* newestFirmware;
    const char* newestLogic;
  };
  const Case cases[] = {
      {{}, "unknown", "unknown"},
      {{"ZVFWIMG5.012", "ZVFWIMG5.105", "ZVFWIMG5.1", "ZVFWIMG5.bak", "zvlogic0.007", "ZVLOGIC1.200"}, "1.05", "0.07"},
      {{"ZVFWIMG5.300", "ZVLOGIC0.000"}, "unknown", "unknown"},
  };
  for (const Case& c : cases) {
    TempDir files;
    SetFilesEnvironment(files.Path());
    for (const auto& name : c.files) std::ofstream(files.File(name)) << "x\n";
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    b.Then([&c](ScriptedBackend& h) {
       const HeadlessWindow* w = h.Active();
       EXPECT_EQ(w->title, "ZEV5 Update/Setup");
       // There are nineteen COM names, ending at COM19, before any device entries; index 0 of the
       // speed list is 9600.
       EXPECT_EQ(w->Control(r::kPortList)->entries.size(), 19u);
       EXPECT_EQ(w->Control(r::kPortList)->entries[18], "COM19");
       EXPECT_EQ(w->Control(r::kSpeedList)->entries,
                 (std::vector<std::string>{"9600", "19200", "38400", "57600", "115200"}));
       ExpectShown(h, {.port = 0,
                       .speed = 0,
                       .ipAddress = "111.111.111.111",
                       .subnetMask = "255.255.255.0",
                       .gateway = "255.255.255.255",
                       .hostIp = "111.111.111.111",
                       .configFile = ""});
       EXPECT_EQ(h.Text(r::kSerialNumberLabel), "");
       EXPECT_EQ(h.Text(r::kMacLabel), "");
       EXPECT_EQ(h.Text(r::kLoaderLabel), "unknown");
       EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "unknown");
       EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "unknown");
       EXPECT_EQ(h.Text(r::kNewestFirmwareLabel), c.newestFirmware);
       EXPECT_EQ(h.Text(r::kNewestLogicLabel), c.newestLogic);
       EXPECT_EQ(h.Text(r::kStatusLine), "");
       // On a first run the only enabled buttons are Connect, Ok and Cancel; every edit and both
       // lists stay enabled.
       for (int id : {r::kConnectButton, IDOK, IDCANCEL, r::kIpAddressEdit, r::kSubnetMaskEdit, r::kGatewayEdit,
                      r::kHostIpEdit, r::kConfigFileEdit, r::kPortList, r::kSpeedList}) {
         EXPECT_TRUE(h.Enabled(id)) << id;
       }
       for (int id : {r::kCurrentButton, r::kUpdateButton, r::kEraseButton, r::kTransmitButton}) {
         EXPECT_FALSE(h.Enabled(id)) << id;
       }
       EXPECT_EQ(h.FocusId(), r::kConnectButton);
       EXPECT_EQ(w->largeIcon, r::FindIcon(r::kAppIcon));
       // The About item and its separator are the last two entries of the system menu.
       ASSERT_GE(w->systemMenu.size(), 2u);
       const auto& separator = w->systemMenu[w->systemMenu.size() - 2];
       const auto& about = w->systemMenu.back();
       EXPECT_EQ(separator.flags & MF_SEPARATOR, MF_SEPARATOR);
       EXPECT_EQ(about.commandId, 0x10u);
       EXPECT_EQ(about.text, "&About zevlink Setup...");
     }).PressEscape();
    EXPECT_EQ(RunApp(), IDCANCEL);
    EXPECT_TRUE(b.ScriptErrors().empty());
  }
}

// "1.2.3" fails the IP check, but the subnet edit accepts "abc" because only its length is
// checked. A refused Ok keeps the dialog open. The second Ok, with a valid address, closes it
// without raising a second message box.
TEST_F(MainDialogTest, InvalidIpAddressKeepsTheDialogOpenWithFocusOnTheConfigFile) {
  ui.Type(r::kIpAddressEdit, "1.2.3")
      .Type(r::kConfigFileEdit, "zev.cfg")
      .Type(r::kSubnetMaskEdit, "abc")  // held to its length only
      .Click(IDOK)
      .Then([](ScriptedBackend& h) {
        ASSERT_EQ(h.MessageBoxes().size(), 1u);
        EXPECT_EQ(h.MessageBoxes()[0].text, "Invalid IP address!");
        EXPECT_EQ(h.MessageBoxes()[0].caption, "zevlink");
        EXPECT_EQ(h.MessageBoxes()[0].type, MB_ICONEXCLAMATION);
        EXPECT_EQ(h.Text(r::kStatusLine), "") << "no firmware to start on a box that was never connected";
        EXPECT_EQ(h.FocusId(), r::kConfigFileEdit);
        const HeadlessControl* config = h.Active()->Control(r::kConfigFileEdit);
        // The whole of "zev.cfg" is selected: seven characters, so the selection runs from 0 to 7.
        EXPECT_EQ(config->selStart, 0);
        EXPECT_EQ(config->selEnd, 7);
        EXPECT_TRUE(h.Enabled(r::kConnectButton));
        EXPECT_FALSE(h.Enabled(r::kCurrentButton));
      })
      .Type(r::kIpAddressEdit, "192.168.1.10")
      .Click(IDOK);
  EXPECT_EQ(RunApp(), IDOK);
  EXPECT_EQ(ui.MessageBoxes().size(), 1u);
  EXPECT_NE(ReadIni().find("ZevIP=192.168.1.10\n"), std::string::npos);
  EXPECT_NE(ReadIni().find("Subnet=abc\n"), std::string::npos);
}

// Every way of closing is tried before any connection: Ok and Enter in an edit give IDOK, and the
// rest give IDCANCEL.
TEST_F(MainDialogTest, ClosingWithoutAConnectionClaimsNoFirmwareStart) {
  struct Case {
    const char* name;
    std::function<void(ScriptedBackend&)> close;
    int result;
  };
  const Case cases[] = {
      {"Ok", [](ScriptedBackend& h) { h.Click(IDOK); }, IDOK},
      {"Enter in an edit", [](ScriptedBackend& h) { h.Type(r::kHostIpEdit, "10.0.0.9").PressEnter(); }, IDOK},
      {"Cancel", [](ScriptedBackend& h) { h.Click(IDCANCEL); }, IDCANCEL},
      {"Escape", [](ScriptedBackend& h) { h.PressEscape(); }, IDCANCEL},
      {"close box", [](ScriptedBackend& h) { h.PressCloseBox(); }, IDCANCEL},
  };
  for (const Case& c : cases) {
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    c.close(b);
    // The app is driven directly rather than through RunApp so that its LastDialogResult can be
    // read.
    CZevsetupApp app;
    app.InitInstance();
    EXPECT_EQ(app.LastDialogResult(), c.result) << c.name;
    // The box was never reached: nothing to start, nothing to wait for,
    // nothing to say. Closing over an open link is in the end-to-end tests.
    EXPECT_EQ(b.StatusTexts(), (std::vector<std::string>{""})) << c.name;
    // Wait-cursor events at any depth would mean a wait on the box was started; none may appear.
    std::vector<int> depths;
    for (const auto& e : b.Events()) {
      if (e.kind == HeadlessEvent::Kind::kWaitCursor) depths.push_back(e.depth);
    }
    EXPECT_TRUE(depths.empty()) << c.name;
    EXPECT_TRUE(b.MessageBoxes().empty()) << c.name;
  }
}

TEST_F(MainDialogTest, TheNewestVersionLabelsSayWhichFileOrWhereNoneWasFound) {
  AddMaintenanceFile("zvlogic0.007");
  ui.Then([this](ScriptedBackend& h) {
      const std::string dir = m_files.Path();
      // When no firmware file is found, the tooltip names the directory that was searched. When a
      // logic file is found, the tooltip gives that file's full path.
      EXPECT_EQ(h.Active()->Control(r::kNewestFirmwareLabel)->toolTip, "no ZVFWIMG5.nnn file in " + dir);
      EXPECT_EQ(h.Active()->Control(r::kNewestLogicLabel)->toolTip, dir + "/zvlogic0.007");
    }).PressEscape();
  EXPECT_EQ(RunApp(), IDCANCEL);
}

TEST_F(MainDialogTest, AboutBoxFromTheSystemMenu) {
  struct Case {
    unsigned command;
    bool about;
  };
  // The values 0x10, 0x13 and 0x1F all open the About box; 0x20, 0 and SC_MOVE do not.
  const Case cases[] = {{0x10, true}, {0x13, true}, {0x1F, true}, {0x20, false}, {0x00, false}, {SC_MOVE, false}};
  for (const Case& c : cases) {
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    bool seen = false;
    b.SystemCommand(c.command)
        .Then([&seen](ScriptedBackend& h) {
          const HeadlessWindow* w = h.Active();
          if (w->tmpl->id != r::kAboutBox) return;
          seen = true;
          EXPECT_EQ(w->title, "About zevlink Setup");
          EXPECT_EQ(h.Text(r::kVariantLabel), "ARM11/Cortex");
          EXPECT_TRUE(w->owner != 0);
        })
        .PressEscape()  // closes the About box, or the main dialog when there is none
        .Then([](ScriptedBackend& h) { h.SetFinish(ScriptedBackend::Finish::kCancel); });
    CZevsetupApp app;
    app.InitInstance();
    EXPECT_EQ(seen, c.about) << std::hex << c.command;
    EXPECT_EQ(b.LastOf(r::kAboutBox) != nullptr, c.about) << std::hex << c.command;
    EXPECT_TRUE(b.ScriptErrors().empty());
  }
  // Chosen by its menu text, and left with Enter.
  ui.SystemMenu("&About zevlink Setup...").PressEnter().Then([](ScriptedBackend& h) {
    EXPECT_EQ(h.Active()->tmpl->id, r::kMainDialog);
  });
  EXPECT_EQ(RunApp(), IDCANCEL);
  ASSERT_NE(ui.LastOf(r::kAboutBox), nullptr);
  EXPECT_EQ(ui.LastOf(r::kAboutBox)->result, IDOK);
}

TEST_F(MainDialogTest, MinimisedDialogPaintsItsIconCentred) {
  ui.Paint().Minimize().Paint().QueryDragIcon();
  RunApp();
  std::vector<std::pair<int, int>> drawn;
  for (const auto& e : ui.Events()) {
    if (e.kind == HeadlessEvent::Kind::kDrawIcon) drawn.emplace_back(e.x, e.y);
  }
  const HeadlessWindow* w = ui.LastOf(r::kMainDialog);
  ASSERT_EQ(drawn.size(), 1u);  // the first paint was not minimised
  // The 32-pixel icon is centred with rounding up. For a client 200 wide, (200 - 32 + 1) / 2 = 84.
  EXPECT_EQ(drawn[0].first, (w->client.width - 32 + 1) / 2);
  EXPECT_EQ(drawn[0].second, (w->client.height - 32 + 1) / 2);
  EXPECT_EQ(ui.lastDragIcon, r::FindIcon(r::kAppIcon));
}

// Update is offered whenever either version differs, even toward an older file (12 against 13).
// When both pairs are equal, including 0 and 0, nothing is offered.
TEST(UpdateRule, OfferedWheneverAVersionDiffers) {
  struct Case {
    uint16_t newestFw, currentFw, newestLogic, currentLogic;
    bool offered;
  };
  const Case cases[] = {
      {12, 12, 7, 7, false},   {12, 11, 7, 7, true},   {12, 13, 7, 7, true},  // older files are offered too
      {12, 12, 7, 8, true},    {0, 0, 0, 0, false},    {0, 12, 0, 7, true},
      {300, 300, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateNeeded(c.newestFw, c.currentFw, c.newestLogic, c.currentLogic).Any(), c.offered)
        << c.newestFw << " " << c.currentFw << " " << c.newestLogic << " " << c.currentLogic;
  }
}

// The identity set here leaves nothing to offer. Raising only m_CurrentFirmware to 13 makes the
// firmware versions differ, and the button is enabled.
TEST_F(MainDialogTest, UpdateButtonFollowsTheRule) {
  AddMaintenanceFile("ZVFWIMG5.012");
  CZevsetupDlg dlg;
  dlg.m_IpAddress = "1.2.3.4";
  ui.Then([&dlg](ScriptedBackend& h) {
      EXPECT_EQ(dlg.m_NewestFirmware, 12);
      dlg.SetTargetIdentity({1, 12, 0, "12345678"});
      dlg.ApplyUpdateRule();
      EXPECT_FALSE(h.Enabled(r::kUpdateButton));
      dlg.m_CurrentFirmware = 13;
      dlg.ApplyUpdateRule();
      EXPECT_TRUE(h.Enabled(r::kUpdateButton));
    })
      .PressEscape();
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // The identity set during the run can still be read after DoModal returns.
  EXPECT_EQ(dlg.GetTargetIdentity().serialNumber, "12345678");
}

}  // namespace
}  // namespace zev::testing
