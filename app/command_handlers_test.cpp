// The command handlers of the main dialog where no box is needed: a setting
// that is refused, and a loader link that is not open.
// Their runs against a simulated box are in dialog_commands_test.cpp.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app_test_fixture.h"
#include "app/zevsetup_dlg.h"

namespace zev::testing {
namespace {

namespace r = res;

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
  EXPECT_EQ(dlg.LastOutcome().failure.code, kOk);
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
    EXPECT_EQ(d.LastOutcome().failure.code, kLinkClosed);

    h.ClearRecords();
    d.OnTransmit();
    EXPECT_EQ(h.MessageBoxTexts(), (std::vector<std::string>{"Transfer failed!"}));
    EXPECT_EQ(h.MessageBoxes()[0].caption, "Error");
    EXPECT_EQ(h.MessageBoxes()[0].type, MB_ICONEXCLAMATION);
    EXPECT_EQ(h.StatusTexts(),
              (std::vector<std::string>{"Writing setup data ....", "Writing setup data failed!"}));
    EXPECT_EQ(d.LastOutcome().failure.code, kLinkClosed);
    EXPECT_FALSE(d.LastOutcome().failure.fileProblem);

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
    EXPECT_EQ(d.LastOutcome().failure.step, Step::kLogicIsp);
    EXPECT_EQ(d.LastOutcome().failure.code, kLogicIspFailed);
    EXPECT_EQ(d.LastOutcome().failure.cause, kLinkClosed);
    EXPECT_FALSE(h.Enabled(r::kUpdateButton));
    EXPECT_EQ(h.WaitCursorDepths().back(), 0);
  });
}

}  // namespace
}  // namespace zev::testing
