// The Windows serial channel's logic against a scripted Comm table: results
// that Wine on a pseudo-terminal never gives (a refused open, a failing
// ClearCommError, a short write, a pulled adapter) and its time limits on a
// virtual clock.

#include "link/comm_channel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zev {
namespace {

// One scripted ReadFile: a byte, nothing within the time-outs, or a failure.
struct ReadResult {
  // A byte of -1 makes ReadFile succeed with nothing read and move the clock on; the error is
  // checked first, so a non-zero error fails the call whatever the byte.
  int byte = -1;        // -1: no byte
  uint32_t error = 0;   // not 0: the call fails with it
};

// What the fake port does and what the channel did to it.
struct Script {
  // The virtual clock: only Sleep and a read that gets nothing move it, so a ReadFile that fails
  // or delivers a byte takes no time.
  uint32_t now = 1000;
  uint32_t openError = 0;
  std::string opened;
  int opens = 0;
  int closes = 0;
  // Step consults this map; CreateFileW, ReadFile and ClearCommError do not go through Step and
  // are scripted by openError, reads and clearFailures instead.
  std::map<std::string, uint32_t> failing;  // call -> error, for the calls without a queue below
  // SetCommState also writes here, so after an open a test reads what the channel made of the
  // settings.
  CommLineSettings portSettings;            // as the port reports them before the open
  CommTimeoutSettings timeouts;
  uint32_t receiveQueue = 0, transmitQueue = 0;
  std::deque<ReadResult> reads;  // then silence
  std::deque<uint32_t> clearFailures;  // 0: succeeds; then it succeeds
  uint32_t lineErrors = 0;             // reported by the next successful ClearCommError
  // WriteFile reports min(count, writeLimit) bytes written, so the default writes everything and a
  // small limit gives a short write.
  uint32_t writeLimit = UINT32_MAX;    // bytes a WriteFile gets out before its time-out
  std::vector<std::string> calls;
  std::vector<uint32_t> sleeps;
  int clearCalls = 0;
  int readCalls = 0;
  uint32_t lastError = 0;
  // Called with the time on every ClearCommError: a device pulled at a time.
  uint32_t goneAt = UINT32_MAX;
  // A ClearCommError once now has reached goneAt fails with this code, before any queued
  // clearFailures are looked at.
  uint32_t goneError = win_error::kDeviceRemoved;
};

// Plays the Comm table on a Script: each call logs or counts itself, fails through Fail so
// GetLastError reports the code, or keeps what the channel passed.
class FakeComm final : public CommApi {
 public:
  explicit FakeComm(Script& s) : m(s) {}
  CommHandle CreateFileW(const std::string& device) override {
    m.calls.push_back("CreateFileW");
    if (m.openError != 0) return Fail(m.openError), nullptr;
    m.opened = device;
    ++m.opens;
    // The handle is the Script's own address, so CloseHandle can check it gets back the port it
    // handed out.
    return &m;
  }
  void CloseHandle(CommHandle port) override {
    EXPECT_EQ(port, &m);
    m.calls.push_back("CloseHandle");
    ++m.closes;
  }
  bool SetupComm(CommHandle, uint32_t in, uint32_t out) override {
    m.receiveQueue = in;
    m.transmitQueue = out;
    return Step("SetupComm");
  }
  bool GetCommProperties(CommHandle) override { return Step("GetCommProperties"); }
  bool GetCommState(CommHandle, CommLineSettings& s) override {
    if (!Step("GetCommState")) return false;
    s = m.portSettings;
    return true;
  }
  bool SetCommState(CommHandle, const CommLineSettings& s) override {
    if (!Step("SetCommState")) return false;
    m.portSettings = s;
    return true;
  }
  bool SetCommTimeouts(CommHandle, const CommTimeoutSettings& t) override {
    m.timeouts = t;
    return Step("SetCommTimeouts");
  }
  bool ReadFile(CommHandle, uint8_t* data, uint32_t count, uint32_t& got) override {
    EXPECT_EQ(count, 1u);
    ++m.readCalls;
    got = 0;
    ReadResult r;
    if (!m.reads.empty()) {
      r = m.reads.front();
      m.reads.pop_front();
    }
    if (r.error != 0) return Fail(r.error);
    if (r.byte < 0) {
      // 110 ms is the 10 * 1 + 100 ms bound of the read time-outs for one byte.
      m.now += 110;  // the read time-outs for one byte
      return true;
    }
    data[0] = static_cast<uint8_t>(r.byte);
    got = 1;
    return true;
  }
  bool WriteFile(CommHandle, const uint8_t*, uint32_t count, uint32_t& written) override {
    if (!Step("WriteFile")) return false;
    written = std::min(count, m.writeLimit);
    return true;
  }
  // A device gone by goneAt wins over queued failures, and each queued entry is used up once, even
  // a 0.
  bool ClearCommError(CommHandle, uint32_t& errors) override {
    ++m.clearCalls;
    if (m.now >= m.goneAt) return Fail(m.goneError);
    if (!m.clearFailures.empty()) {
      const uint32_t e = m.clearFailures.front();
      m.clearFailures.pop_front();
      if (e != 0) return Fail(e);
    }
    errors = m.lineErrors;
    m.lineErrors = 0;
    return true;
  }
  bool PurgeComm(CommHandle, uint32_t flags) override {
    EXPECT_EQ(flags, kPurgeReceiveClear);
    return Step("PurgeComm");
  }
  // Only Fail sets lastError; a successful call leaves the previous code, which GetLastError keeps
  // returning.
  uint32_t GetLastError() override { return m.lastError; }
  uint32_t GetTickCount() override { return m.now; }
  void Sleep(uint32_t ms) override {
    m.sleeps.push_back(ms);
    m.now += ms;
  }
  std::string ErrorText(uint32_t code) override { return "error " + std::to_string(code) + ": scripted"; }

 private:
  bool Fail(uint32_t error) {
    m.lastError = error;
    return false;
  }
  // Logs the call in order, then fails it when failing names it: Fail returns false, so the ||
  // gives false only for a scripted failure.
  bool Step(const std::string& call) {
    m.calls.push_back(call);
    auto it = m.failing.find(call);
    return it == m.failing.end() || Fail(it->second);
  }
  Script& m;
};

class CommChannel : public ::testing::Test {
 protected:
  // Every channel gets a new FakeComm on the same Script, so opens, closes and clear counts add up
  // across channels in one test.
  std::unique_ptr<SerialChannel> Make() { return MakeCommSerialChannel(std::make_unique<FakeComm>(s)); }
  std::unique_ptr<SerialChannel> Open(const std::string& port = "COM12") {
    auto channel = Make();
    EXPECT_EQ(channel->OpenChannel(port), kOk) << channel->OpenFailureText();
    s.calls.clear();
    return channel;
  }
  Script s;
};

TEST_F(CommChannel, OpenMakesAnyPortRaw8N1WithTheQueuesAndTimeOuts) {
  // Positional in member order: 57600 baud, 7 data bits, parity and stop bits 2, binary off, flow
  // control, DTR/RTS, XON/XOFF, error char and null on, abortOnError off, so the channel must
  // rewrite each one.
  s.portSettings = {/*baudRate=*/57600, 7, 2, 2, false, true, true, true, 1, 2, true, true, true, true, false};
  auto channel = Make();
  ASSERT_EQ(channel->OpenChannel("com25"), kOk) << channel->OpenFailureText();
  EXPECT_EQ(s.opened, "\\\\.\\COM25");
  EXPECT_EQ(s.calls, (std::vector<std::string>{"CreateFileW", "SetupComm", "GetCommProperties", "GetCommState",
                                               "SetCommState", "SetCommTimeouts"}));
  const CommLineSettings& p = s.portSettings;
  EXPECT_EQ(p.baudRate, 9600u);
  EXPECT_EQ(channel->LineSpeed(), 9600u);
  EXPECT_EQ(std::vector<int>({p.byteSize, p.parity, p.stopBits, p.dtrControl, p.rtsControl}),
            std::vector<int>({8, 0, 0, 0, 0}));
  EXPECT_TRUE(p.binary && p.abortOnError);
  EXPECT_FALSE(p.parityCheck || p.outxCtsFlow || p.outxDsrFlow || p.outX || p.inX || p.errorChar || p.null);
  EXPECT_EQ(s.receiveQueue, 1500u);
  EXPECT_EQ(s.transmitQueue, 4500u);
  EXPECT_EQ(std::vector<uint32_t>({s.timeouts.readInterval, s.timeouts.readTotalMultiplier,
                                   s.timeouts.readTotalConstant, s.timeouts.writeTotalMultiplier,
                                   s.timeouts.writeTotalConstant}),
            std::vector<uint32_t>({100, 10, 100, 10, 100}));
  channel->CloseChannel();
  EXPECT_EQ(s.closes, 1);
}

TEST_F(CommChannel, NamesAreOpenedAsGiven) {
  // 1 and 256 are the bounds that get the prefix; COM257 and COM0 fall outside them and, like the
  // non-COM device CNCA0, are opened as given.
  const std::pair<std::string, std::string> cases[] = {
      {"COM1", "\\\\.\\COM1"},       {"\\\\.\\com256", "\\\\.\\COM256"}, {"COM257", "COM257"},
      {"\\\\.\\CNCA0", "\\\\.\\CNCA0"}, {"COM0", "COM0"},
  };
  for (const auto& [given, opened] : cases) EXPECT_EQ(CommDeviceToOpen(given), opened) << given;
}

TEST_F(CommChannel, RefusedOpenSaysWhyWithTheCauseAndHoldsNothing) {
  struct Case {
    uint32_t error;
    const char* text;
  };
  const Case cases[] = {
      {win_error::kSharingViolation, "\\\\.\\COM12: in use by another program, or already open in this one (error 32: scripted)"},
      {win_error::kAccessDenied, "\\\\.\\COM12: in use by another program, or already open in this one (error 5: scripted)"},
      {win_error::kFileNotFound, "\\\\.\\COM12: no such port (error 2: scripted)"},
      {win_error::kSemTimeout, "\\\\.\\COM12: the port does not answer (is its adapter plugged in?) (error 121: scripted)"},
      {87, "\\\\.\\COM12: cannot open it (error 87: scripted)"},
  };
  for (const Case& c : cases) {
    s.openError = c.error;
    auto channel = Make();
    EXPECT_EQ(channel->OpenChannel("COM12"), kPortError);
    EXPECT_EQ(channel->OpenFailureText(), c.text);
  }
  EXPECT_EQ(s.opens, 0);
  EXPECT_EQ(s.closes, 0);
}

TEST_F(CommChannel, AConfigureStepThatFailsClosesThePortAgain) {
  for (const char* step : {"SetupComm", "GetCommProperties", "GetCommState", "SetCommState", "SetCommTimeouts"}) {
    // Only one step fails each round; the fake's ErrorText puts the code in the text, so the step
    // name and its cause both appear.
    s.failing = {{step, 87}};
    auto channel = Make();
    EXPECT_EQ(channel->OpenChannel("COM3"), kPortError) << step;
    EXPECT_NE(channel->OpenFailureText().find(std::string(step) + ": error 87: scripted"), std::string::npos)
        << channel->OpenFailureText();
    EXPECT_EQ(s.opens, s.closes) << step;
  }
  // Nothing is left to close at the end.
  s.failing.clear();
  // A channel that never opened closes nothing when destroyed, since CloseChannel returns at once
  // on a null port.
  Make().reset();
  EXPECT_EQ(s.opens, s.closes);
}

// A byte on the first attempt means no time-out loop, so neither ClearCommError nor the virtual
// clock is touched.
TEST_F(CommChannel, ReadByteTakesAWaitingByteAtOnce) {
  auto channel = Open();
  s.reads = {{0x5A, 0}};
  uint8_t b = 0;
  const uint32_t start = s.now;
  EXPECT_EQ(channel->ReadByte(200, b), kOk);
  EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(s.now, start);
  EXPECT_EQ(s.clearCalls, 0);
}

TEST_F(CommChannel, ReadByteTimeLimitCountsFromTheEndOfTheFirstAttempt) {
  // Also across the wrap-around of the tick count.
  for (uint32_t start : {1000u, UINT32_MAX - 150}) {
    auto channel = Open();
    s.now = start;
    s.readCalls = 0;
    uint8_t b = 0;
    // From start S the first empty attempt ends at S + 110, where the limit starts; the next end
    // at 110 and 220 elapsed, the last over 200, so three reads, three ClearCommError calls, 330
    // ms. From UINT32_MAX - 150 the clock wraps during the second read.
    EXPECT_EQ(channel->ReadByte(200, b), kByteTimeout);
    const uint32_t elapsed = s.now - start;
    EXPECT_GE(elapsed, 200u + 110u) << start;
    // After the first attempt, the next two end 110 and 220 ms later; the
    // limit has passed when the third ends.
    EXPECT_EQ(s.readCalls, 3) << start;
    EXPECT_EQ(s.clearCalls, s.readCalls);
    s.clearCalls = 0;
  }
}

TEST_F(CommChannel, ReadByteReturnsAByteThatArrivesWithinTheLimit) {
  auto channel = Open();
  s.reads = {{}, {}, {0x11, 0}};
  uint8_t b = 0;
  EXPECT_EQ(channel->ReadByte(1000, b), kOk);
  EXPECT_EQ(b, 0x11);
  // Without time, the one attempt is the whole read.
  s.readCalls = 0;
  EXPECT_EQ(channel->ReadByte(0, b), kByteTimeout);
  EXPECT_EQ(s.readCalls, 1);
}

TEST_F(CommChannel, ALineErrorIsClearedAndTheReadGoesOn) {
  auto channel = Open();
  // fAbortOnError: the damaged byte's read is aborted until ClearCommError.
  s.reads = {{-1, win_error::kOperationAborted}, {0x22, 0}};
  s.lineErrors = 0x0008;  // CE_FRAME
  uint8_t b = 0;
  EXPECT_EQ(channel->ReadByte(1000, b), kOk);
  EXPECT_EQ(b, 0x22);
  EXPECT_EQ(channel->LostText(), "");
  // 31 is not a gone-device code, so ReadAttempt returns kByteTimeout without clearing; LastError
  // keeps the ReadFile failure, as later successful calls record nothing.
  s.reads = {{-1, 31}, {0x33, 0}};
  EXPECT_EQ(channel->ReadByte(1000, b), kOk);
  EXPECT_EQ(b, 0x33);
  EXPECT_EQ(channel->LastError().call, "ReadFile");
  EXPECT_EQ(channel->LastError().code, 31);
}

TEST_F(CommChannel, AFailingClearCommErrorIsAPortLostThatMayPass) {
  auto channel = Open();
  // With no reads scripted the first attempt is empty; the loop's ClearCommError then fails with
  // 31, not a gone code, so ReadByte returns kPortLost and LostText stays empty.
  s.clearFailures = {31};
  uint8_t b = 0;
  EXPECT_EQ(channel->ReadByte(1000, b), kPortLost);
  const ChannelError e = channel->LastError();
  EXPECT_EQ(e.call, "ClearCommError");
  EXPECT_EQ(e.code, 31);
  EXPECT_EQ(e.text, "error 31: scripted");
  EXPECT_EQ(channel->LostText(), "");
  s.reads = {{}, {0x44, 0}};
  EXPECT_EQ(channel->ReadByte(1000, b), kOk);
}

TEST_F(CommChannel, WriteBytesWantsEveryByteWritten) {
  auto channel = Open();
  const uint8_t data[10] = {};
  EXPECT_EQ(channel->WriteBytes(data, 10), kOk);
  s.writeLimit = 3;
  EXPECT_EQ(channel->WriteBytes(data, 10), kWriteFailed);
  EXPECT_EQ(channel->LastError().text, "only 3 of 10 bytes written within the time-out");
  s.writeLimit = UINT32_MAX;
  s.failing = {{"WriteFile", 31}};
  const int clears = s.clearCalls;
  // A failing WriteFile is followed by exactly one ClearCommError; 31 is not a gone code, so the
  // result is kWriteFailed and the next write works.
  EXPECT_EQ(channel->WriteBytes(data, 10), kWriteFailed);
  EXPECT_EQ(s.clearCalls, clears + 1);
  EXPECT_EQ(channel->LastError().call, "WriteFile");
  s.failing.clear();
  EXPECT_EQ(channel->WriteBytes(data, 10), kOk);
}

TEST_F(CommChannel, SetLineSpeedRefusedLeavesThePortOpen) {
  auto channel = Open();
  EXPECT_EQ(channel->SetLineSpeed(115200), kOk);
  EXPECT_EQ(s.portSettings.baudRate, 115200u);
  s.failing = {{"SetCommState", 87}};
  // 87 is not a gone code, so the refusal is kPortError and the handle stays open: the write goes
  // through and nothing was closed.
  EXPECT_EQ(channel->SetLineSpeed(12345), kPortError);
  s.failing.clear();
  const uint8_t byte = 1;
  EXPECT_EQ(channel->WriteBytes(&byte, 1), kOk);
  EXPECT_EQ(s.closes, 0);
}

// Every call that finds the device gone says so, and so does every call
// after it, until the port is opened again.
TEST_F(CommChannel, ARemovedDeviceIsGoneForGood) {
  // The fresh Script has no line errors, so for kOperationAborted the successful ClearCommError
  // confirms a gone device. A failing PurgeComm returns nothing; the ReadByte after it reports the
  // state it left.
  const uint32_t codes[] = {win_error::kDeviceRemoved, win_error::kAccessDenied, win_error::kBadCommand,
                            win_error::kOperationAborted};
  const char* calls[] = {"ReadFile", "WriteFile", "ClearCommError", "SetCommState", "PurgeComm"};
  for (const char* call : calls) {
    for (uint32_t code : codes) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(code));
      s = Script{};
      auto channel = Open();
      uint8_t b = 0;
      const uint8_t data[4] = {};
      const std::string c = call;
      ResultCode rc = kOk;
      if (c == "ReadFile") {
        s.reads = {{-1, code}};
        rc = channel->ReadByte(1000, b);
      } else if (c == "WriteFile") {
        s.failing = {{"WriteFile", code}};
        rc = channel->WriteBytes(data, 4);
      } else if (c == "ClearCommError") {
        s.clearFailures = {code};
        rc = channel->ReadByte(1000, b);
      } else if (c == "SetCommState") {
        s.failing = {{"SetCommState", code}};
        rc = channel->SetLineSpeed(38400);
      } else {
        s.failing = {{"PurgeComm", code}};
        channel->PurgeReceive();
        rc = channel->ReadByte(1000, b);
      }
      EXPECT_EQ(rc, kDeviceGone);
      EXPECT_EQ(channel->LostText(), "\\\\.\\COM12: the device was removed");
      EXPECT_EQ(channel->LastError().code, static_cast<long>(code));
      EXPECT_EQ(channel->LastError().text, "error " + std::to_string(code) + ": scripted");
      // The device stays gone, though the port answers again.
      s.failing.clear();
      // 0x55 stays queued: reads on a gone channel return before ReadFile, so the reopened
      // channel's read at the end gets it.
      s.reads = {{0x55, 0}};
      EXPECT_EQ(channel->ReadByte(1000, b), kDeviceGone);
      EXPECT_EQ(channel->WriteBytes(data, 4), kDeviceGone);
      EXPECT_EQ(channel->SetLineSpeed(9600), kDeviceGone);
      EXPECT_EQ(channel->Pause(100), kDeviceGone);
      channel->CloseChannel();
      EXPECT_EQ(channel->ReadByte(1000, b), kDeviceGone);
      // Opened again, the device is there.
      ASSERT_EQ(channel->OpenChannel("COM12"), kOk);
      EXPECT_EQ(channel->LostText(), "");
      EXPECT_EQ(channel->ReadByte(1000, b), kOk);
    }
  }
}

TEST_F(CommChannel, PauseWaitsTheFullTimeWatchingTheDevice) {
  // From 1000 the checks fall at 0, 50, 100, 150, 200 and 230 ms elapsed, with sleeps of 50 four
  // times and then 30; from UINT32_MAX - 60 the clock wraps after the second sleep.
  for (uint32_t start : {1000u, UINT32_MAX - 60}) {
    auto channel = Open();
    s.now = start;
    s.clearCalls = 0;
    s.sleeps.clear();
    EXPECT_EQ(channel->Pause(230), kOk);
    EXPECT_GE(s.now - start, 230u);
    for (uint32_t slice : s.sleeps) EXPECT_LE(slice, 50u);
    EXPECT_GE(s.clearCalls, 5);
  }
  // A closed channel just waits.
  auto closed = Make();
  const uint32_t start = s.now;
  EXPECT_EQ(closed->Pause(120), kOk);
  EXPECT_GE(s.now - start, 120u);
}

TEST_F(CommChannel, PauseEndsAsSoonAsTheDeviceGoes) {
  auto channel = Open();
  const uint32_t start = s.now;
  // Checks fall at 0, 50 and 100 ms; the third ClearCommError meets goneAt and ends the pause at
  // start + 100, inside the 150 allowed.
  s.goneAt = start + 100;
  EXPECT_EQ(channel->Pause(10000), kDeviceGone);
  EXPECT_LE(s.now - start, 150u);
  EXPECT_EQ(channel->LostText(), "\\\\.\\COM12: the device was removed");
  EXPECT_EQ(channel->LastError().call, "ClearCommError");
  // A ClearCommError that fails otherwise is no reason to end a pause.
  s = Script{};
  channel = Open();
  // Both failures give kPortLost, which Pause ignores; only kDeviceGone ends it early.
  s.clearFailures = {31, 31};
  EXPECT_EQ(channel->Pause(200), kOk);
}

}  // namespace
}  // namespace zev
