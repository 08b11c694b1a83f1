// The framework's own rules, on a small dialog of the main template: key
// routing, data exchange failures, the counted wait cursor, message boxes.

#include "gui/framework/dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/framework/framework_state.h"
#include "gui/framework/message_box.h"
#include "gui/framework/text.h"
#include "gui/framework/win_app.h"
#include "resources/resource_ids.h"
#include "tests/support/scripted_backend.h"

namespace zev {
namespace {

namespace r = res;
using testing::ScriptedBackend;

// Records each handler it reaches in calls, so tests compare the handlers' order with what the
// script pressed; refuseCancel lets OnCancel be heard without ending the dialog.
class ProbeDialog : public CDialog {
 public:
  ProbeDialog() : CDialog(r::kMainDialog) {}

  int port = 2;
  std::string ip = "1.2.3.4";
  std::string host;
  std::string config;
  // Bound to kCurrentButton by DDX_Control only while the dialog runs; after DoModal returns it is
  // detached and its calls do nothing.
  CButton current;
  std::vector<std::string> calls;
  bool refuseCancel = false;

  void OnCurrent() { calls.push_back("Current"); }
  using CDialog::BeginWaitCursor;
  using CDialog::EndWaitCursor;

 protected:
  // Fields are exchanged in this order, and a DDV failure stops the exchange on its field, so
  // nothing after host is touched when host is too long; each DDV_MaxChars checks the text
  // exchanged just before it.
  void DoDataExchange(CDataExchange* pDX) override {
    DDX_Control(pDX, r::kCurrentButton, current);
    DDX_CBIndex(pDX, r::kPortList, port);
    DDX_Text(pDX, r::kIpAddressEdit, ip);
    DDV_MaxChars(pDX, ip, 15);
    DDX_Text(pDX, r::kHostIpEdit, host);
    DDV_MaxChars(pDX, host, 15);
    DDX_Text(pDX, r::kConfigFileEdit, config);
  }
  // Recorded before the base runs, so an OK whose exchange fails and leaves the dialog open still
  // appears in calls.
  void OnOK() override {
    calls.push_back("OnOK");
    CDialog::OnOK();
  }
  void OnCancel() override {
    calls.push_back("OnCancel");
    // With refuseCancel set the dialog stays open, leaving the backend's finish to end it.
    if (!refuseCancel) CDialog::OnCancel();
  }
  const MessageTable* GetMessageTable() const override {
    // Built once and shared by every ProbeDialog; a click on kCurrentButton, or Enter while it has
    // focus, reaches OnCurrent.
    static const MessageTable table = MessageTable().Clicked(r::kCurrentButton, &ProbeDialog::OnCurrent);
    return &table;
  }
};

// installed is declared after ui, so it is destroyed first and the previous backend is back in
// place before ui goes.
class DialogTest : public ::testing::Test {
 protected:
  ScriptedBackend ui;
  ScopedDialogBackend installed{ui};
};

// A plain TEST with no fixture clears the backend itself and puts the previous one back by hand;
// -1 and 0 are what DoModal and MessageBox give with no backend.
TEST(DialogWithoutBackend, CannotBeCreated) {
  DialogBackend* previous = CurrentDialogBackend();
  SetDialogBackend(nullptr);
  ProbeDialog d;
  EXPECT_EQ(d.DoModal(), -1);
  EXPECT_EQ(d.MessageBox("nobody to show it"), 0);
  SetDialogBackend(previous);
}

TEST_F(DialogTest, UnknownTemplateCannotBeCreated) {
  CDialog d(9999);
  EXPECT_EQ(d.DoModal(), -1);
}

TEST_F(DialogTest, KeysAndButtonsReachTheRightHandler) {
  struct Case {
    const char* name;
    std::function<void(ScriptedBackend&)> script;
    std::vector<std::string> calls;
    int result;
  };
  // Each script is queued before DoModal and played once the dialog runs; SC_CLOSE | 3 checks that
  // the low four bits, which are the system's own, do not stop a close from being seen.
  const Case cases[] = {
      {"Enter in an edit presses the default button",
       [](ScriptedBackend& b) { b.Focus(r::kIpAddressEdit).PressEnter(); }, {"OnOK"}, IDOK},
      {"Enter on a push button presses that button",
       [](ScriptedBackend& b) { b.Focus(r::kCurrentButton).PressEnter().PressEscape(); }, {"Current", "OnCancel"},
       IDCANCEL},
      {"Enter on Cancel cancels", [](ScriptedBackend& b) { b.Focus(IDCANCEL).PressEnter(); }, {"OnCancel"}, IDCANCEL},
      {"Escape", [](ScriptedBackend& b) { b.PressEscape(); }, {"OnCancel"}, IDCANCEL},
      {"close box", [](ScriptedBackend& b) { b.PressCloseBox(); }, {"OnCancel"}, IDCANCEL},
      {"system menu Close", [](ScriptedBackend& b) { b.SystemMenu("&Close\tAlt+F4"); }, {"OnCancel"}, IDCANCEL},
      {"system Close with low bits set", [](ScriptedBackend& b) { b.SystemCommand(SC_CLOSE | 3); }, {"OnCancel"},
       IDCANCEL},
      {"system Move does not close", [](ScriptedBackend& b) { b.SystemCommand(SC_MOVE).Click(IDOK); }, {"OnOK"},
       IDOK},
      {"Ok button", [](ScriptedBackend& b) { b.Click(r::kCurrentButton).Click(IDOK); }, {"Current", "OnOK"}, IDOK},
  };
  for (const Case& c : cases) {
    ScriptedBackend b;
    // Installs this case's backend over the fixture's for one pass only, so cases share no script
    // and no script errors.
    ScopedDialogBackend use(b);
    c.script(b);
    ProbeDialog d;
    EXPECT_EQ(d.DoModal(), c.result) << c.name;
    EXPECT_EQ(d.calls, c.calls) << c.name;
    EXPECT_TRUE(b.ScriptErrors().empty()) << c.name;
  }
}

TEST_F(DialogTest, InitialFocusOnFirstEnabledTabStop) {
  ui.Then([](ScriptedBackend& b) { EXPECT_EQ(b.FocusId(), r::kConnectButton); });
  ProbeDialog d;
  d.DoModal();
}

TEST_F(DialogTest, DisabledButtonsCannotBePressed) {
  ProbeDialog p;
  ui.Then([&p](ScriptedBackend& b) {
      // EnableWindow returns whether the control was disabled before: false here, true when it is
      // enabled again below.
      EXPECT_FALSE(p.current.EnableWindow(false));
      b.Enable(p.WindowHandle(), IDOK, false);
    })
      .Click(r::kCurrentButton)
      .Focus(r::kIpAddressEdit)
      .PressEnter()  // the default button is disabled: nothing happens
      .Then([&p](ScriptedBackend&) { EXPECT_TRUE(p.current.EnableWindow(true)); })
      .Click(r::kCurrentButton)
      .PressEscape();
  EXPECT_EQ(p.DoModal(), IDCANCEL);
  EXPECT_EQ(p.calls, (std::vector<std::string>{"Current", "OnCancel"}));
  EXPECT_EQ(ui.ScriptErrors().size(), 1u);  // the click on the disabled button
}

TEST_F(DialogTest, LengthFailureStopsTheExchangeOnTheFailingField) {
  ProbeDialog d;
  // Longer than the 15 allowed, yet loaded into the edit whole: DDV_MaxChars refuses only when the
  // data is taken back.
  d.host = "1234567890123456";  // 16 characters, shown whole
  ui.Then([](ScriptedBackend& b) { EXPECT_EQ(b.Text(r::kHostIpEdit), "1234567890123456"); })
      .Choose(r::kPortList, 5)
      .Type(r::kIpAddressEdit, "9.9.9.9")
      .Type(r::kConfigFileEdit, "new.cfg")
      .Click(IDOK)
      .Then([&d](ScriptedBackend& b) {
        // Taken so far: port and ip; the host was taken, then refused; the
        // configuration file was never reached.
        EXPECT_EQ(d.port, 5);
        EXPECT_EQ(d.ip, "9.9.9.9");
        EXPECT_EQ(d.host, "1234567890123456");
        EXPECT_EQ(d.config, "");
        // Focus returns to the failing edit with its whole text, characters 0 to 16, selected.
        EXPECT_EQ(b.FocusId(), r::kHostIpEdit);
        const HeadlessControl* host = b.Active()->Control(r::kHostIpEdit);
        EXPECT_EQ(host->selStart, 0);
        EXPECT_EQ(host->selEnd, 16);
      })
      .Type(r::kHostIpEdit, "10.0.0.1")
      .Click(IDOK);
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"OnOK", "OnOK"}));
  ASSERT_EQ(ui.MessageBoxes().size(), 1u);
  EXPECT_EQ(ui.MessageBoxes()[0].text, "Please enter no more than 15 characters.");
  EXPECT_EQ(ui.MessageBoxes()[0].caption, "zevlink");
  // MB_OK is 0, so a type of exactly MB_ICONEXCLAMATION is an OK box with the exclamation icon and
  // nothing else.
  EXPECT_EQ(ui.MessageBoxes()[0].type, MB_ICONEXCLAMATION);
  EXPECT_EQ(d.host, "10.0.0.1");
  EXPECT_EQ(d.config, "new.cfg");
}

TEST_F(DialogTest, TypingStopsAtTheInputLimit) {
  ProbeDialog d;
  d.host = "1234567890123456";
  ui.Type(r::kIpAddressEdit, "123.123.123.1234567")
      .TypeMore(r::kHostIpEdit, "7")
      .Type(r::kConfigFileEdit, std::string(300, 'c'))
      .Type(r::kConfigFileEdit, std::string(300, 'c') + "\nsecond line")
      .Then([](ScriptedBackend& b) {
        EXPECT_EQ(b.Text(r::kIpAddressEdit), "123.123.123.123");
        EXPECT_EQ(b.Text(r::kHostIpEdit), "1234567890123456");  // already over: nothing more goes in
        // After the text with a line break the edit holds exactly 300 'c's: neither the break nor
        // the second line goes in.
        EXPECT_EQ(b.Text(r::kConfigFileEdit), std::string(300, 'c'));
      })
      .PressEscape();
  d.DoModal();
}

TEST_F(DialogTest, ListIndexOutsideTheListLoadsAsNoSelection) {
  // -1 and indexes outside the list up to INT_MAX each load as no selection, and OK writes -1
  // back.
  for (int stored : {-1, 19, 25, 2147483647}) {
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    ProbeDialog d;
    d.port = stored;
    b.Then([](ScriptedBackend& h) { EXPECT_EQ(h.Selection(r::kPortList), -1); }).Click(IDOK);
    EXPECT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(d.port, -1) << stored;
  }
}

TEST_F(DialogTest, WaitCursorIsCounted) {
  ProbeDialog d;
  std::vector<int> seen;
  ui.onWaitCursor = [&seen](int depth) { seen.push_back(depth); };
  ui.Then([&d](ScriptedBackend&) {
      d.BeginWaitCursor();
      d.BeginWaitCursor();
      d.EndWaitCursor();
      d.EndWaitCursor();
      d.EndWaitCursor();  // one too many: ignored
      d.BeginWaitCursor();
    })
      .PressEscape();
  d.DoModal();
  // Trace: 1, 2, 1, 0; the extra End is dropped because the depth would be -1, and it sends
  // nothing; the last Begin gives 1.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 0, 1}));
  // The count belongs to the process, not the dialog: it outlives DoModal, so the test ends it to
  // leave 0 for later tests.
  EXPECT_EQ(WaitCursorDepth(), 1);
  d.EndWaitCursor();
  EXPECT_EQ(WaitCursorDepth(), 0);
}

TEST_F(DialogTest, MessageBoxCaptionsAndIcons) {
  ProbeDialog d;
  ui.Then([&d](ScriptedBackend& b) {
      // Without a caption the box takes the application title, and MB_OK stays as given: unlike
      // AfxMessageBox, no icon is added.
      EXPECT_EQ(d.MessageBox("plain"), IDOK);
      EXPECT_EQ(d.MessageBox("own caption", "Error", MB_OK), IDOK);
      b.Answer(IDNO);
      EXPECT_EQ(AfxMessageBox("Sure?", MB_YESNO), IDNO);
      EXPECT_EQ(AfxMessageBox("Sure again?", MB_YESNO), IDYES);  // queue empty: default button
      // The queue is empty again; MB_DEFBUTTON2 makes the second button, No, the default answer.
      EXPECT_EQ(AfxMessageBox("Second?", MB_YESNO | MB_DEFBUTTON2), IDNO);
    })
      .PressEscape();
  d.DoModal();
  auto boxes = ui.MessageBoxes();
  ASSERT_EQ(boxes.size(), 5u);
  EXPECT_EQ(boxes[0].caption, "zevlink");
  EXPECT_EQ(boxes[0].type, MB_OK);
  EXPECT_EQ(boxes[1].caption, "Error");
  EXPECT_EQ(boxes[2].caption, "zevlink");
  // AfxMessageBox added the question icon to a Yes/No box that had none: 0x4 | 0x20.
  EXPECT_EQ(boxes[2].type, MB_YESNO | MB_ICONQUESTION);
  EXPECT_NE(boxes[0].owner, 0);
  // Boxes of both kinds are owned by the running dialog's window.
  EXPECT_EQ(boxes[2].owner, boxes[0].owner);
}

TEST_F(DialogTest, AnswerThatIsNotAButtonIsAScriptError) {
  ProbeDialog d;
  // IDYES is not a button of an MB_OK box: the backend answers with the box's own OK and records
  // one script error.
  ui.Answer(IDYES);
  ui.Then([&d](ScriptedBackend&) { EXPECT_EQ(d.MessageBox("only OK"), IDOK); }).PressEscape();
  d.DoModal();
  EXPECT_EQ(ui.ScriptErrors().size(), 1u);
}

TEST_F(DialogTest, ScriptThatRunsOutNeverHangs) {
  struct Case {
    ScriptedBackend::Finish finish;
    bool refuseCancel;
    int result;
    size_t scriptErrors;
  };
  const Case cases[] = {
      {ScriptedBackend::Finish::kOk, false, IDOK, 0},
      {ScriptedBackend::Finish::kCancel, false, IDCANCEL, 0},
      {ScriptedBackend::Finish::kCancel, true, IDCANCEL, 1},
  };
  for (const Case& c : cases) {
    ScriptedBackend b;
    ScopedDialogBackend use(b);
    b.SetFinish(c.finish);
    ProbeDialog d;
    d.refuseCancel = c.refuseCancel;
    EXPECT_EQ(d.DoModal(), c.result);
    EXPECT_EQ(b.ScriptErrors().size(), c.scriptErrors);
  }
}

TEST_F(DialogTest, ObserversSeeEventsInOrder) {
  ProbeDialog d;
  std::vector<std::string> log;
  ui.onStatusLine = [&log](const std::string& t) { log.push_back("status:" + t); };
  ui.onMessageBox = [&log](const MessageBoxRecord& m) { log.push_back("box:" + m.text); };
  ui.onWaitCursor = [&log](int depth) { log.push_back("wait:" + std::to_string(depth)); };
  ui.Then([&d](ScriptedBackend& b) {
      d.BeginWaitCursor();
      b.SetText(d.WindowHandle(), r::kStatusLine, "working");
      d.MessageBox("oops");
      d.EndWaitCursor();
      // kLoaderLabel is not the status line: its text reaches neither the log nor StatusTexts.
      b.SetText(d.WindowHandle(), r::kLoaderLabel, "not a status text");
    })
      .PressEscape();
  d.DoModal();
  EXPECT_EQ(log, (std::vector<std::string>{"wait:1", "status:working", "box:oops", "wait:0"}));
  // The box was shown while the wait cursor was up, and its record keeps that depth.
  EXPECT_EQ(ui.MessageBoxes()[0].waitCursorDepth, 1);
  EXPECT_EQ(ui.StatusTexts(), (std::vector<std::string>{"working"}));
}

TEST_F(DialogTest, ControlsAreDetachedWhenTheDialogEnds) {
  ProbeDialog d;
  ui.Then([&d](ScriptedBackend&) { EXPECT_TRUE(d.current.IsAttached()); }).PressEscape();
  d.DoModal();
  EXPECT_FALSE(d.current.IsAttached());
  d.current.SetWindowText("ignored");  // no window any more: does nothing
  EXPECT_EQ(d.current.GetWindowText(), "");
  // No window to read from, so taking the data fails.
  EXPECT_FALSE(d.UpdateData(true));
}

TEST(DialogHelpers, CharactersAndFormatting) {
  EXPECT_EQ(CharacterCount("abc"), 3);
  // Continuation bytes (10xxxxxx) count with the character before them.
  EXPECT_EQ(CharacterCount("\xc3\xa9t\xc3\xa9"), 3);  // été
  // The first byte counts even when it is a continuation byte; the second joins it, giving 1.
  EXPECT_EQ(CharacterCount("\x80\x80"), 1);             // stray continuation bytes at the start
  // Cuts before the first byte of the third character, so no character is split.
  EXPECT_EQ(FirstCharacters("\xc3\xa9t\xc3\xa9", 2), "\xc3\xa9t");
  EXPECT_EQ(FirstCharacters("abc", 0), "");
  EXPECT_EQ(FirstCharacters("abc", 5), "abc");
  EXPECT_EQ(FormatString1("no more than %1 characters, %1!", "15"), "no more than 15 characters, 15!");
  // A % not followed by 1 is copied as it stands.
  EXPECT_EQ(FormatString1("100%", "x"), "100%");
}

}  // namespace
}  // namespace zev
