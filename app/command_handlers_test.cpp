// The command handlers and logic steps of the main dialog where no box is
// needed: files that cannot be read, and a loader link that is not open.
// Their runs against a simulated box are in dialog_commands_test.cpp.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/app_test_fixture.h"
#include "app/zevsetup_dlg.h"
#include "logic/fuse_map.h"

namespace zev::testing {
namespace {

namespace r = res;

std::string JedecRows(int rows, const std::string& line) {
  std::string text = "QF32160*\n*L00000\n";
  for (int i = 0; i < rows * 4; ++i) text += line + "\n";
  return text;
}

class CommandHandlers : public AppTest {
 protected:
  // Runs `step` inside the running dialog, with the records cleared first.
  void Inside(const std::function<void(CZevsetupDlg&, ScriptedBackend&)>& step) {
    dlg.m_IpAddress = "10.0.0.2";
    ui.Then([this, step](ScriptedBackend& h) {
        h.ClearRecords();
        step(dlg, h);
      })
        .PressEscape();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(ui.ScriptErrors().empty());
  }

  CZevsetupDlg dlg;
};

TEST_F(CommandHandlers, ReadFuseMapHoldsTheCursorFromTheMarkerOn) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    int result;
    std::vector<std::string> boxes;
    std::vector<int> depths;  // wait-cursor changes
    int boxDepth;
  };
  const std::string good = JedecRows(134, std::string(60, '0'));
  const std::string shortRow = JedecRows(134, std::string(59, '1'));
  const Case cases[] = {
      {"good", good.c_str(), 1, {}, {1, 0}, 0},
      {"missing", nullptr, 0, {"Logic: Cannot open JEDEC file!"}, {}, 0},
      {"no marker", "*l00000\n0000\n", 0, {"Logic: Illegal JEDEC file format!"}, {}, 0},
      // The bad row's box comes while the reader still holds the cursor.
      {"short row", shortRow.c_str(), 0, {"Illegal JEDEC file format!"}, {1, 0}, 1},
  };
  for (const Case& c : cases) {
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    CZevsetupDlg d;
    d.m_IpAddress = "10.0.0.2";
    const std::string path = m_files.File("ZVLOGIC0.001");
    std::remove(path.c_str());
    if (c.content != nullptr) std::ofstream(path, std::ios::binary) << c.content;
    b.Then([&](ScriptedBackend& h) {
       h.ClearRecords();
       FuseMap map;
       EXPECT_EQ(d.ReadFuseMap(path, map), c.result) << c.name;
       EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Logic: Reading JEDEC File ..."})) << c.name;
       EXPECT_EQ(h.MessageBoxTexts(), c.boxes) << c.name;
       if (!h.MessageBoxes().empty()) {
         EXPECT_EQ(h.MessageBoxes()[0].waitCursorDepth, c.boxDepth) << c.name;
         EXPECT_EQ(h.MessageBoxes()[0].caption, "zevlink") << c.name;
         EXPECT_EQ(h.MessageBoxes()[0].type, MB_OK) << c.name;
       }
       EXPECT_EQ(h.WaitCursorDepths(), c.depths) << c.name;
       if (c.result == 1) {
         EXPECT_EQ(map.rows[133], std::string(240, '0')) << c.name;
       }
     }).PressEscape();
    EXPECT_EQ(d.DoModal(), IDCANCEL);
  }
}

TEST_F(CommandHandlers, LogicStepsWithoutALinkEndTheirCursorBeforeTheirBox) {
  struct Case {
    const char* name;
    std::function<int(CZevsetupDlg&, const FuseMap&)> step;
    std::vector<std::string> status;
  };
  const Case cases[] = {
      {"enter", [](CZevsetupDlg& d, const FuseMap&) { return d.EnterLogicIsp(); }, {}},
      {"leave", [](CZevsetupDlg& d, const FuseMap&) { return d.LeaveLogicIsp(); }, {}},
      {"check", [](CZevsetupDlg& d, const FuseMap&) { return d.CheckLogicDevice(); }, {}},
      {"erase", [](CZevsetupDlg& d, const FuseMap&) { return d.EraseLogicDevice(); }, {"Logic: Erasing ..."}},
      {"program",
       [](CZevsetupDlg& d, const FuseMap& m) { return d.ProgramLogicDevice(m); },
       {"Logic: Programming ...", "Logic: Programming ... ( 0% )"}},
      {"verify",
       [](CZevsetupDlg& d, const FuseMap& m) { return d.VerifyLogicDevice(m); },
       {"Logic: Verifying ...", "Logic: Verifying ... ( 0% )"}},
      {"sign", [](CZevsetupDlg& d, const FuseMap&) { return d.SignLogicDevice("K4702D8012"); }, {}},
  };
  FuseMap map;
  for (auto& row : map.rows) row.assign(240, '1');
  for (const Case& c : cases) {
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    CZevsetupDlg d;
    d.m_IpAddress = "10.0.0.2";
    b.Then([&](ScriptedBackend& h) {
       h.ClearRecords();
       EXPECT_EQ(c.step(d, map), 0) << c.name;
       EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Communication with ZEV failed!"})) << c.name;
       EXPECT_EQ(h.MessageBoxes()[0].waitCursorDepth, 0) << c.name;
       EXPECT_EQ(h.WaitCursorDepths(), (std::vector<int>{1, 0})) << c.name;
       EXPECT_EQ(h.StatusTexts(), c.status) << c.name;
     }).PressEscape();
    EXPECT_EQ(d.DoModal(), IDCANCEL);
  }
}

TEST_F(CommandHandlers, ConnectWithAnInvalidAddressMakesNoAttempt) {
  dlg.m_IpAddress = "1.2.3";
  ui.Click(r::kConnectButton).Then([](ScriptedBackend& h) {
    EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Invalid IP address!"}));
    EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{""}));
    EXPECT_TRUE(h.WaitCursorDepths().empty());
    EXPECT_TRUE(h.Enabled(r::kConnectButton));
  });
  ui.PressEscape();
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_FALSE(dlg.LastOutcome().passed);
  EXPECT_EQ(dlg.LastOutcome().resultCode, kOk);
}

TEST_F(CommandHandlers, CommandsWithoutALinkFail) {
  // Reached by a program that presses the handlers itself; the buttons are
  // disabled until Connect, but nothing may depend on that.
  Inside([](CZevsetupDlg& d, ScriptedBackend& h) {
    d.m_CurrentFirmware = 101;
    d.OnCurrent();
    EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Communication with ZEV failed!"}));
    EXPECT_EQ(h.MessageBoxes()[0].waitCursorDepth, 0);
    EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Reading current versions, please wait.",
                                                         "Reading current versions failed!"}));
    EXPECT_EQ(d.m_CurrentFirmware, 101);  // a failed read changes nothing
    EXPECT_EQ(d.LastOutcome().resultCode, kLinkClosed);

    h.ClearRecords();
    d.OnTransmit();
    EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Transfer failed!"}));
    EXPECT_EQ(h.MessageBoxes()[0].caption, "Error");
    EXPECT_EQ(h.MessageBoxes()[0].type, MB_ICONEXCLAMATION);
    EXPECT_EQ(h.StatusTexts(),
              (std::vector<std::string>{"Writing setup data ....", "Writing setup data failed!"}));
    EXPECT_EQ(d.LastOutcome().resultCode, kLinkClosed);
    EXPECT_FALSE(d.LastOutcome().fileProblem);

    // Both versions equal the (absent) files', so only the re-identification
    // runs; its failure shows no box of its own.
    h.ClearRecords();
    d.m_CurrentFirmware = 0;
    d.OnUpdate();
    EXPECT_TRUE(h.MessageBoxes().empty());
    EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Updating firmware and logic failed!"}));
    EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "unknown");
    EXPECT_EQ(h.WaitCursorDepths(), (std::vector<int>{1, 0}));

    h.ClearRecords();
    h.Answer(IDYES);
    d.OnErase();
    // Entering ISP mode fails, leaving it is tried all the same.
    EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Erase Flash and EPLD?", "Communication with ZEV failed!",
                                                     "Communication with ZEV failed!"}));
    EXPECT_EQ(h.StatusTexts(), (std::vector<std::string>{"Erasing Flash and EPLD ...", "Erasing all flash sectors ...",
                                                         "Erasing Flash and EPLD failed!"}));
    EXPECT_EQ(h.Text(r::kCurrentFirmwareLabel), "unkown");
    EXPECT_EQ(h.Text(r::kCurrentLogicLabel), "unkown");
    // The first failure is reported, with the logic step's own code over the link's.
    EXPECT_EQ(d.LastOutcome().step, CZevsetupDlg::Step::kLogicIsp);
    EXPECT_EQ(d.LastOutcome().resultCode, kLogicIspFailed);
    EXPECT_EQ(d.LastOutcome().causeCode, kLinkClosed);
    EXPECT_FALSE(h.Enabled(r::kUpdateButton));
    EXPECT_EQ(h.WaitCursorDepths().back(), 0);
  });
}

}  // namespace
}  // namespace zev::testing
