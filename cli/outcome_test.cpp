#include "cli/outcome.h"

#include <gtest/gtest.h>

#include "link/result_codes.h"

namespace zev::cli {
namespace {

LinkActivity::Counts Wire(uint32_t sent, uint32_t received, bool lastUnanswered, uint32_t raw = 0) {
  LinkActivity::Counts c;
  c.framesSent = sent;
  c.framesReceived = received;
  c.lastUnanswered = lastUnanswered;
  c.bytesSentRaw = raw;
  return c;
}

struct Case {
  const char* what;
  CommandObservation seen;
  bool passed;
  int exitCode;
  std::optional<int> code;
};

CommandObservation Seen(Command c, std::vector<std::string> status, std::vector<std::string> boxes,
                        LinkActivity::Counts link = {}) {
  CommandObservation s;
  s.command = c;
  s.statusTexts = std::move(status);
  for (auto& b : boxes) s.boxes.push_back({b, "zevlink"});
  s.link = link;
  return s;
}

TEST(Outcome, EachCommandIsJudgedByWhatTheDialogShowed) {
  const std::string connecting = "Connecting to ZEV Loader ...";
  const std::string connectFailed = "Connecting to ZEV loader failed!";
  const std::string updateFailed = "Updating firmware and logic failed!";
  std::vector<Case> cases = {
      {"connect passed", Seen(Command::kConnect, {connecting, "Connecting to ZEV Loader passed!"}, {}), true, 0, {}},
      {"port cannot be opened: nothing on the wire",
       Seen(Command::kConnect, {connecting, connectFailed}, {"Cannot connect to ZEV loader!"}), false, 3, kPortError},
      {"silent box", Seen(Command::kConnect, {connecting, connectFailed}, {"Cannot connect to ZEV loader!"}, Wire(60, 0, true, 120)),
       false, 3, kNoAnswer},
      {"box answered but connect failed",
       Seen(Command::kConnect, {connecting, connectFailed}, {"Cannot connect to ZEV loader!"}, Wire(60, 10, true)), false, 3, {}},
      {"loader version 0", Seen(Command::kConnect, {connecting, connectFailed}, {"There is no ZEV5 connected!"}, Wire(3, 3, false)),
       false, 3, {}},
      {"refused address", Seen(Command::kConnect, {}, {"Invalid IP address!"}), false, 3, {}},
      {"handler did nothing", Seen(Command::kConnect, {}, {}), false, 3, {}},

      {"current passed", Seen(Command::kCurrent, {"Reading current versions passed!"}, {}), true, 0, {}},
      {"current: box gone",
       Seen(Command::kCurrent, {"Reading current versions failed!"}, {"Communication with ZEV failed!"}, Wire(3, 0, true)),
       false, 1, kNoAnswer},
      {"current: bad answer",
       Seen(Command::kCurrent, {"Reading current versions failed!"}, {"Communication with ZEV failed!"}, Wire(1, 1, false)),
       false, 1, {}},

      {"update passed", Seen(Command::kUpdate, {"Firmware: Programming Flash ... passed!", "Updating firmware and logic passed!"}, {}),
       true, 0, {}},
      {"missing or bad firmware image: nothing shown before the box",
       Seen(Command::kUpdate, {updateFailed}, {"Firmware update failed!"}), false, 4, kBadImageFile},
      {"missing logic file", Seen(Command::kUpdate, {"Logic: Reading JEDEC File ...", updateFailed}, {"Logic: Cannot open JEDEC file!"}),
       false, 4, {}},
      {"malformed logic file", Seen(Command::kUpdate, {updateFailed}, {"Illegal JEDEC file format!"}), false, 4, {}},
      {"box vanished while programming",
       Seen(Command::kUpdate, {"Firmware: Programming Flash ... ( 12% )", "Firmware: Programming Flash ... failed!", updateFailed},
            {"Firmware update failed!"}, Wire(40, 37, true)),
       false, 1, kNoAnswer},
      {"sector erase refused",
       Seen(Command::kUpdate, {"Firmware: Erasing Flash ...", "Firmware: Erasing Flash ... failed!", updateFailed},
            {"Firmware update failed!"}, Wire(1, 1, false)),
       false, 1, kEraseFailed},
      {"logic verify failed", Seen(Command::kUpdate, {updateFailed}, {"Logic: UES verify failed!"}, Wire(9, 9, false)), false, 1, {}},

      {"erase passed", Seen(Command::kErase, {"Erasing Flash and EPLD ...", "Erasing Flash and EPLD passed!"}, {}), true, 0, {}},
      {"erase: a sector refused",
       Seen(Command::kErase, {"Erasing all flash sectors ...", "Erasing Flash and EPLD failed!"}, {}, Wire(6, 6, false)), false, 1,
       kEraseFailed},
      {"erase: wrong device",
       Seen(Command::kErase, {"Erasing all flash sectors ...", "Erasing Flash and EPLD failed!"},
            {"Logic: Unknown ispLSI device type!"}, Wire(9, 9, false)),
       false, 1, {}},

      {"transmit passed", Seen(Command::kTransmit, {"Writing setup data ....", "Writing setup data passed"}, {}), true, 0, {}},
      {"transmit: box gone",
       Seen(Command::kTransmit, {"Writing setup data ....", "Writing setup data failed!"}, {"Transfer failed!"}, Wire(3, 0, true)),
       false, 1, kNoAnswer},
  };

  CommandObservation declined = Seen(Command::kErase, {}, {"Erase Flash and EPLD?"});
  declined.declined = true;
  cases.push_back({"erase declined", declined, false, 1, {}});

  CommandObservation upToDate = Seen(Command::kUpdate, {}, {});
  upToDate.buttonDisabled = true;
  cases.push_back({"update not offered: nothing to do", upToDate, true, 0, {}});

  CommandObservation noTransmitButton = Seen(Command::kTransmit, {}, {});
  noTransmitButton.buttonDisabled = true;
  cases.push_back({"transmit button disabled", noTransmitButton, false, 1, {}});

  // The dialog's own report wins where it has a code; the texts and the wire fill in the rest.
  struct Reported {
    const char* what;
    Command command;
    std::vector<std::string> status, boxes;
    LinkActivity::Counts wire;
    CommandObservation::DialogReport report;
    bool passed;
    int exitCode;
    std::optional<int> code;
  };
  const Reported reported[] = {
      {"configuration file", Command::kTransmit, {"Writing setup data failed!"}, {"Transfer failed!"}, Wire(1, 1, false),
       {false, kBadConfigFile, true}, false, 4, kBadConfigFile},
      {"register file", Command::kTransmit, {"Writing setup data failed!"}, {"Transfer failed!"}, Wire(1, 1, false),
       {false, kBadRegisterFile, true}, false, 4, kBadRegisterFile},
      {"speed not confirmed", Command::kConnect, {"Connecting to ZEV loader failed!"}, {"Cannot connect to ZEV loader!"},
       Wire(30, 12, true), {false, kSpeedNotConfirmed, false}, false, 3, kSpeedNotConfirmed},
      {"malformed answer, not a refused erase", Command::kErase, {"Erasing all flash sectors ...", "Erasing Flash and EPLD failed!"},
       {}, Wire(6, 6, false), {false, kBadAnswer, false}, false, 1, kBadAnswer},
      {"logic step without a code: the wire still tells", Command::kUpdate, {"Updating firmware and logic failed!"},
       {"Communication with ZEV failed!"}, Wire(5, 2, true), {false, 0, false}, false, 1, kNoAnswer},
      {"JEDEC file", Command::kUpdate, {"Updating firmware and logic failed!"}, {"Logic: Cannot open JEDEC file!"}, {},
       {false, 0, true}, false, 4, {}},
      {"passed by the dialog's word", Command::kCurrent, {"Reading current versions passed!"}, {}, Wire(2, 2, false),
       {true, 0, false}, true, 0, {}},
  };
  for (const Reported& r : reported) {
    CommandObservation s = Seen(r.command, r.status, r.boxes, r.wire);
    s.dialog = r.report;
    cases.push_back({r.what, s, r.passed, r.exitCode, r.code});
  }
  // A report left over from an earlier command says nothing about a button that was not pressed.
  CommandObservation stale = Seen(Command::kUpdate, {}, {});
  stale.buttonDisabled = true;
  stale.dialog = CommandObservation::DialogReport{false, kNoAnswer, false};
  cases.push_back({"stale report", stale, true, 0, {}});

  for (const Case& c : cases) {
    CommandOutcome o = ClassifyCommand(c.seen);
    EXPECT_EQ(o.passed, c.passed) << c.what;
    EXPECT_EQ(o.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(o.resultCode, c.code) << c.what;
    if (!o.passed) {
      EXPECT_FALSE(o.reason.empty()) << c.what;
    }
  }
}

TEST(Outcome, FailureLineNamesTheCodeAndItsMeaning) {
  CommandOutcome silent = ClassifyCommand(
      Seen(Command::kConnect, {"Connecting to ZEV loader failed!"}, {"Cannot connect to ZEV loader!"}, Wire(5, 0, true)));
  EXPECT_EQ(FailureLine(Command::kConnect, silent), "-3001: the box did not answer");
  CommandOutcome noBox = ClassifyCommand(Seen(Command::kConnect, {}, {"There is no ZEV5 connected!"}, Wire(3, 3, false)));
  EXPECT_EQ(FailureLine(Command::kConnect, noBox).rfind("connect failed: ", 0), 0u);
}

}  // namespace
}  // namespace zev::cli
