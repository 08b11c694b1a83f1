/*
 * Checks each LoaderCommands operation against a scripted box from ScriptedBoxFixture: the bytes
 * each request puts on the wire, the extra answer time each grants, the rejection of malformed
 * answers and arguments, and that a failure leaves the caller's outputs untouched. A table of
 * CommandCase rows drives the tests that cover every command, so a new command needs one row
 * there. A separate test builds its own link and StopRequest to check exactly when erase and
 * program requests are counted by ChangesSent and when the change hook fires.
 */
#include "loader/loader_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "link/stop_request.h"
#include "tests/support/scripted_box_fixture.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::ScriptedChannel;
using testing::kSpeed;
using testing::Fuses;
using testing::AnswerPayload;
using testing::Unframe;
using CommandsFixture = testing::ScriptedBoxFixture;

Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// Builds answers from a header and fillers, e.g. {0x00} plus 240 '1' and 240 '0' gives a 481-byte
// row answer.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// What the output-producing commands write; compared whole to show that a
// failed command left it alone.
struct Outputs {
  // Starting values a failed command must leave as they are; comparing with a fresh Outputs
  // detects any write.
  uint8_t memory[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  uint8_t identifier = 0xEE;
  std::string programmed = "old programmed";
  std::string erased = "old erased";
  std::string signature = "old signature";

  bool operator==(const Outputs& o) const {
    return std::memcmp(memory, o.memory, sizeof memory) == 0 && identifier == o.identifier &&
           programmed == o.programmed && erased == o.erased && signature == o.signature;
  }
};

// Identify and QueryLoaderStatus give the answer length; the others 0.
using Call = std::function<int(LoaderCommands&, Outputs&)>;

// Sized so that ProgramLogicRow and ProgramLogicSignature accept them, as the good cases below
// require.
const std::string kRow = Fuses(240, 1);
const std::string kSignature = Fuses(120, 2);
const uint8_t kData[4] = {0xAA, 0x55, 0x55, 0xAA};

// goodResult is 0 (kOk) for commands that return a ResultCode, and the answer length for Identify
// and QueryLoaderStatus, e.g. 15 for the 15-byte identify answer.
struct CommandCase {
  const char* name;
  Call call;
  Bytes request;     // the request body the box must see
  uint32_t extraMs;  // extra answer time the command grants
  Bytes goodAnswer;  // an answer the command accepts
  int goodResult = 0;
};

// Requests are the payloads the box sees: the code letter, then big-endian address and length,
// e.g. ReadMemory of 4 bytes at 0x1008000 is 65 01 00 80 00 00 04. The any-length commands are
// given empty, one-byte or unrelated answers here and must still succeed.
std::vector<CommandCase> CommandCases() {
  return {
      {"ReadMemory", [](LoaderCommands& c, Outputs& o) { return c.ReadMemory(0x1008000, 4, o.memory); },
       {0x65, 0x01, 0x00, 0x80, 0x00, 0x00, 0x04}, 10,
       {0x65, 1, 2, 3, 4, 5, 6, 0xDE, 0xAD, 0xBE, 0xEF}},
      {"EraseSector", [](LoaderCommands& c, Outputs&) { return c.EraseSector(0x1040000); },
       {0x67, 0x01, 0x04, 0x00, 0x00}, 10000, {0x67, 0x00}},
      {"ProgramMemory", [](LoaderCommands& c, Outputs&) { return c.ProgramMemory(0x1040000, 4, kData); },
       {0x68, 0x01, 0x04, 0x00, 0x00, 0x00, 0x04, 0xAA, 0x55, 0x55, 0xAA}, 1000,
       {0x68, 0x00, 0x12, 0x34, 0x56, 0x78}},
      {"SetIspMode on", [](LoaderCommands& c, Outputs&) { return c.SetIspMode(1); }, {0x69, 0x01}, 100, {}},
      {"SetIspMode off", [](LoaderCommands& c, Outputs&) { return c.SetIspMode(0); }, {0x69, 0x00}, 100, {0x69}},
      {"ReadLogicDeviceId", [](LoaderCommands& c, Outputs& o) { return c.ReadLogicDeviceId(o.identifier); },
       {0x6A}, 100, {0x6A, 0x13}},
      {"ReadLogicRow", [](LoaderCommands& c, Outputs& o) { return c.ReadLogicRow(133, o.programmed, o.erased); },
       {0x6B, 0x85}, 100, Concat({{0x00}, Repeat('1', 240), Repeat('0', 240)})},
      {"ProgramLogicRow", [](LoaderCommands& c, Outputs&) { return c.ProgramLogicRow(133, kRow); },
       Concat({{0x6C, 0x85}, Bytes(kRow.begin(), kRow.end())}), 300, {}},
      {"ReadLogicSignature", [](LoaderCommands& c, Outputs& o) { return c.ReadLogicSignature(o.signature); },
       {0x6D}, 100, Concat({{0x6D}, Repeat('1', 120)})},
      {"ProgramLogicSignature", [](LoaderCommands& c, Outputs&) { return c.ProgramLogicSignature(kSignature); },
       Concat({{0x6E}, Bytes(kSignature.begin(), kSignature.end())}), 300, {0x00, 0x01, 0x02}},
      {"EraseLogic", [](LoaderCommands& c, Outputs&) { return c.EraseLogic(); }, {0x70}, 600, {}},
      {"StartFirmware", [](LoaderCommands& c, Outputs&) { return c.StartFirmware(); }, {0x71}, 200, {0x71}},
      {"Identify", [](LoaderCommands& c, Outputs&) { return c.Identify(); }, {0x64}, 1000,
       {0x64, 0, 5, 0x29, 0x65, 0x1F, 0xA4, '1', '2', '3', '4', '5', '6', '7', '8'}, 15},
      {"QueryLoaderStatus", [](LoaderCommands& c, Outputs&) { return c.QueryLoaderStatus(); }, {0x72}, 10,
       {0x00}, 1},
  };
}

TEST_F(CommandsFixture, EveryCommandSendsItsLayoutAndAcceptsAGoodAnswer) {
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    // m_requests collects what the scripted box received; clearing it lets each case be checked
    // for exactly one request.
    m_requests.clear();
    AnswerAlways(c.goodAnswer);
    Outputs out;
    EXPECT_EQ(c.call(*m_commands, out), c.goodResult);
    ASSERT_EQ(m_requests.size(), 1u);
    EXPECT_EQ(Hex(m_requests.front()), Hex(c.request));
  }
}

TEST_F(CommandsFixture, EveryCommandGrantsItsExtraAnswerTime) {
  // A silent box: each of Transact's three attempts waits out the whole
  // limit, and the scripted channel gives up one millisecond past it; its
  // look for unread answers before each attempt costs that millisecond too.
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    Outputs out;
    uint32_t before = m_channel->now;
    EXPECT_EQ(c.call(*m_commands, out), kNoAnswer);
    // The per-attempt limit this test expects: the request plus 1502 bytes at ten bit times each,
    // in milliseconds at kSpeed, plus the command's extraMs and 200.
    uint32_t limit = static_cast<uint32_t>((c.request.size() + 1502) * 10000 / kSpeed) + c.extraMs + 200;
    // Each of three attempts costs limit + 1, plus three 1 ms looks; a limit of 930 would give 3 *
    // 931 + 3 = 2796.
    EXPECT_EQ(m_channel->now - before, 3 * (limit + 1) + 3 * 1);
    EXPECT_TRUE(out == Outputs());
  }
}

TEST_F(CommandsFixture, ClosedLinkIsReportedByEveryCommandAndNothingIsSent) {
  // With the link closed, every command must fail at the link; the write count before and after
  // shows nothing went out.
  m_link->CloseLink();
  size_t writes = m_channel->writes.size();
  for (const CommandCase& c : CommandCases()) {
    SCOPED_TRACE(c.name);
    Outputs out;
    EXPECT_EQ(c.call(*m_commands, out), kLinkClosed);
    EXPECT_TRUE(out == Outputs());
  }
  EXPECT_EQ(m_channel->writes.size(), writes);
}

TEST_F(CommandsFixture, ResultsReachTheCallerOnSuccess) {
  Outputs out;
  AnswerAlways({0x65, 9, 9, 9, 9, 9, 9, 0xDE, 0xAD, 0xBE, 0xEF});
  ASSERT_EQ(m_commands->ReadMemory(0, 4, out.memory), kOk);
  // The header bytes are 9s, not data; only bytes 7 onward reach the caller, and the fifth byte
  // keeps its 0xEE.
  EXPECT_EQ(Hex(Bytes(out.memory, out.memory + 5)), "DE AD BE EF EE");  // no byte past the length

  // A trailing extra byte is accepted, because this command's row fixes no length and needs only
  // two bytes.
  AnswerAlways({0x6A, 0x13, 0x77});
  ASSERT_EQ(m_commands->ReadLogicDeviceId(out.identifier), kOk);
  EXPECT_EQ(out.identifier, 0x13);

  std::string programmed = Fuses(240, 3), erased = Fuses(240, 4);
  AnswerAlways(Concat({{0x6B}, Bytes(programmed.begin(), programmed.end()), Bytes(erased.begin(), erased.end())}));
  ASSERT_EQ(m_commands->ReadLogicRow(7, out.programmed, out.erased), kOk);
  EXPECT_EQ(out.programmed, programmed);
  EXPECT_EQ(out.erased, erased);

  // Byte 0 is not compared for this command, so 0x00 there is accepted.
  AnswerAlways(Concat({{0x00}, Bytes(kSignature.begin(), kSignature.end())}));
  ASSERT_EQ(m_commands->ReadLogicSignature(out.signature), kOk);
  EXPECT_EQ(out.signature, kSignature);
}

// A 104-byte read: the length goes out as 00 68, and the answer must be exactly 7 + 104 = 111
// bytes.
TEST_F(CommandsFixture, ReadMemoryOfAFullSetupRecord) {
  Bytes data;
  for (int i = 0; i < 104; ++i) data.push_back(static_cast<uint8_t>(i * 3));
  AnswerAlways(Concat({{0x65, 0, 0, 0, 0, 0, 0}, data}));
  uint8_t destination[104] = {};
  ASSERT_EQ(m_commands->ReadMemory(0x1008000, 104, destination), kOk);
  EXPECT_EQ(Hex(m_requests.back()), "65 01 00 80 00 00 68");
  EXPECT_EQ(Hex(Bytes(destination, destination + 104)), Hex(data));
}

struct AnswerCase {
  const char* name;
  Call call;
  Bytes answer;
  int expected;
};

TEST_F(CommandsFixture, AnswersAreCheckedAndFailuresLeaveOutputsAlone) {
  const Call readMemory = [](LoaderCommands& c, Outputs& o) { return c.ReadMemory(0x1008000, 4, o.memory); };
  const Call erase = [](LoaderCommands& c, Outputs&) { return c.EraseSector(0x1040000); };
  const Call program = [](LoaderCommands& c, Outputs&) { return c.ProgramMemory(0x1040000, 4, kData); };
  const Call deviceId = [](LoaderCommands& c, Outputs& o) { return c.ReadLogicDeviceId(o.identifier); };
  const Call readRow = [](LoaderCommands& c, Outputs& o) { return c.ReadLogicRow(0, o.programmed, o.erased); };
  const Call readSignature = [](LoaderCommands& c, Outputs& o) { return c.ReadLogicSignature(o.signature); };
  const Bytes memoryHead = {0x65, 0, 0, 0, 0, 0, 0};

  // Each case pairs an answer with the result the catalogue checks must give: lengths one off, a
  // wrong echoed code, a non-zero status of any value, and answers too short for the bytes a
  // command reads; where a wrong code or length meets a failed status, kBadAnswer wins.
  const AnswerCase cases[] = {
      {"ReadMemory one byte short", readMemory, Concat({memoryHead, {1, 2, 3}}), kBadAnswer},
      {"ReadMemory one byte long", readMemory, Concat({memoryHead, {1, 2, 3, 4, 5}}), kBadAnswer},
      {"ReadMemory wrong code", readMemory, {0x66, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, kBadAnswer},
      {"ReadMemory empty", readMemory, {}, kBadAnswer},
      {"EraseSector failed", erase, {0x67, 0x01}, kEraseFailed},
      {"EraseSector failed, other status", erase, {0x67, 0xFF}, kEraseFailed},
      {"EraseSector too long", erase, {0x67, 0x00, 0x00}, kBadAnswer},
      {"EraseSector too short", erase, {0x67}, kBadAnswer},
      {"EraseSector empty", erase, {}, kBadAnswer},
      {"EraseSector wrong code", erase, {0x68, 0x00}, kBadAnswer},
      {"EraseSector wrong code beats status", erase, {0x68, 0x01}, kBadAnswer},
      {"ProgramMemory failed", program, {0x68, 0x05, 1, 2, 3, 4}, kProgramFailed},
      {"ProgramMemory five bytes", program, {0x68, 0x00, 1, 2, 3}, kBadAnswer},
      {"ProgramMemory seven bytes", program, {0x68, 0x00, 1, 2, 3, 4, 5}, kBadAnswer},
      {"ProgramMemory wrong code", program, {0x67, 0x00, 1, 2, 3, 4}, kBadAnswer},
      {"ProgramMemory wrong length beats status", program, {0x68, 0x05}, kBadAnswer},
      {"ReadLogicDeviceId empty", deviceId, {}, kBadAnswer},
      {"ReadLogicDeviceId one byte", deviceId, {0x6A}, kBadAnswer},
      {"ReadLogicRow 480 bytes", readRow, Repeat('0', 480), kBadAnswer},
      {"ReadLogicRow 482 bytes", readRow, Repeat('0', 482), kBadAnswer},
      {"ReadLogicRow empty", readRow, {}, kBadAnswer},
      {"ReadLogicSignature 120 bytes", readSignature, Repeat('1', 120), kBadAnswer},
      {"ReadLogicSignature 122 bytes", readSignature, Repeat('1', 122), kBadAnswer},
      {"ReadLogicSignature empty", readSignature, {}, kBadAnswer},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier, longer answer fills the shared buffer, so a check that
    // read past the current answer would find plausible bytes there.
    AnswerAlways(Concat({{0x65, 0x13, 0x13, 0x13, 0x13, 0x13, 0x13}, Repeat('1', 600)}));
    uint8_t scratch[600];
    // Leaves the answer length at 7 + 600 = 607, so stale bytes lie past every shorter answer
    // below.
    ASSERT_EQ(m_commands->ReadMemory(0, 600, scratch), kOk);

    AnswerAlways(c.answer);
    Outputs out;
    EXPECT_EQ(c.call(*m_commands, out), c.expected);
    EXPECT_TRUE(out == Outputs());
  }
}

TEST_F(CommandsFixture, UnexaminedAnswersOfAnyLengthSucceed) {
  // These commands' rows demand no length and no echo, so empty, one-, two- and 1498-byte answers
  // all return kOk.
  const Call calls[] = {
      [](LoaderCommands& c, Outputs&) { return c.SetIspMode(1); },
      [](LoaderCommands& c, Outputs&) { return c.ProgramLogicRow(0, kRow); },
      [](LoaderCommands& c, Outputs&) { return c.ProgramLogicSignature(kSignature); },
      [](LoaderCommands& c, Outputs&) { return c.EraseLogic(); },
      [](LoaderCommands& c, Outputs&) { return c.StartFirmware(); },
  };
  for (const Bytes& answer : {Bytes{}, Bytes{0x00}, Bytes{0xFF, 0xFF}, Repeat(0x42, 1498)}) {
    SCOPED_TRACE(answer.size());
    AnswerAlways(answer);
    for (const Call& call : calls) {
      Outputs out;
      EXPECT_EQ(call(*m_commands, out), kOk);
    }
  }
}

TEST_F(CommandsFixture, MalformedArgumentsAreRefusedBeforeAnythingIsSent) {
  AnswerAlways({0x68, 0x00, 0, 0, 0, 0});
  // 1492 is one byte past kMaxProgramLength.
  Bytes big(1492, 0x5A);
  // Each call is refused by its argument checks alone: over-long or null data, a null destination,
  // and rows or signatures one character off or empty.
  const Call refused[] = {
      [&](LoaderCommands& c, Outputs&) { return c.ProgramMemory(0, 1492, big.data()); },
      [&](LoaderCommands& c, Outputs&) { return c.ProgramMemory(0, 0xFFFF, big.data()); },
      [](LoaderCommands& c, Outputs&) { return c.ProgramMemory(0, 4, nullptr); },
      [](LoaderCommands& c, Outputs&) { return c.ReadMemory(0, 4, nullptr); },
      [](LoaderCommands& c, Outputs&) { return c.ProgramLogicRow(0, kRow.substr(1)); },
      [](LoaderCommands& c, Outputs&) { return c.ProgramLogicRow(0, kRow + "0"); },
      [](LoaderCommands& c, Outputs&) { return c.ProgramLogicRow(0, ""); },
      [](LoaderCommands& c, Outputs&) { return c.ProgramLogicSignature(kSignature.substr(1)); },
      [](LoaderCommands& c, Outputs&) { return c.ProgramLogicSignature(kSignature + "1"); },
  };
  for (const Call& call : refused) {
    Outputs out;
    EXPECT_EQ(call(*m_commands, out), kRequestTooLong);
  }
  EXPECT_TRUE(m_requests.empty());

  // The largest block that fits goes out whole.
  ASSERT_EQ(m_commands->ProgramMemory(0x01020304, 1491, big.data()), kOk);
  ASSERT_EQ(m_requests.size(), 1u);
  EXPECT_EQ(m_requests[0].size(), 1498u);
  EXPECT_EQ(Hex(Bytes(m_requests[0].begin(), m_requests[0].begin() + 7)), "68 01 02 03 04 05 D3");
  EXPECT_EQ(m_requests[0].back(), 0x5A);
}

// AnswerLength follows each call: 3, then 0 for an empty answer, then 0 again when the box stays
// silent, because Run clears it on a link failure.
TEST_F(CommandsFixture, AnswerLengthTracksTheLastAnswerOnly) {
  AnswerAlways({0x72, 0x01, 0x02});
  EXPECT_EQ(m_commands->QueryLoaderStatus(), 3);
  EXPECT_EQ(m_commands->AnswerLength(), 3);
  AnswerAlways({});
  EXPECT_EQ(m_commands->QueryLoaderStatus(), 0);
  EXPECT_EQ(m_commands->AnswerLength(), 0);
  // A nullopt answer leaves the box silent, so Identify gets kNoAnswer.
  answerFor = [](const Bytes&) { return std::nullopt; };
  EXPECT_EQ(m_commands->Identify(), kNoAnswer);
  EXPECT_EQ(m_commands->AnswerLength(), 0);
}

// A request that erases or programs counts once it has been written out,
// whatever then becomes of its answer, and only then: a stop or a silent
// box after the write leaves the box possibly changed.
TEST(ChangesSent, ARequestCountsOnceItIsWrittenAndOnlyThen) {
  // Builds its own link over a ScriptedChannel so that the box's responder can set the stop flag
  // after a request has been written.
  StopRequest stop;
  auto owned = std::make_unique<ScriptedChannel>();
  ScriptedChannel& channel = *owned;
  LoaderLink link(std::move(owned), &stop);
  std::optional<Bytes> answer;
  bool stopOnWrite = false;
  int written = 0;
  // Frames written while the link is still opening get a canned answer and are not counted; every
  // later write raises written, may set the stop and may queue the step's answer.
  channel.responder = [&](ScriptedChannel& c, const Bytes& wire) {
    const Bytes payload = Unframe(wire);
    if (payload.size() < 2) return;
    if (!link.IsOpen()) {
      c.QueueFrame({0x00, 0x01, 0x01});
      return;
    }
    ++written;
    if (stopOnWrite) stop.Request();  // stopped while the box works on it
    if (answer) c.QueueFrame(AnswerPayload(*answer));
  };
  ASSERT_EQ(link.OpenLink("COM1", kSpeed), kOk);
  // Created after OpenLink, so nothing written while opening reaches RequestWritten.
  LoaderCommands commands(link);
  // The hook is told while the command still waits for its answer.
  std::vector<std::pair<uint32_t, int>> told;  // the count, and the requests written by then
  commands.OnChangeSent([&] { told.push_back({commands.ChangesSent(), written}); });
  uint8_t scratch[4] = {};
  const Bytes big(1492, 0x5A);

  struct Step {
    const char* what;
    std::function<ResultCode()> call;
    std::optional<Bytes> answer;
    bool stopBefore, stopOnWrite;
    ResultCode result;
    uint32_t changes;
    LoaderCode last;
  } steps[] = {
      {"a read changes nothing", [&] { return commands.ReadMemory(0x1040000, 4, scratch); },
       Bytes{0x65, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, false, false, kOk, 0, LoaderCode::kIdentify},
      {"an answered erase", [&] { return commands.EraseSector(0x1040000); }, Bytes{0x67, 0x00}, false, false, kOk, 1,
       LoaderCode::kEraseSector},
      {"a program never answered", [&] { return commands.ProgramMemory(0x1040000, 4, scratch); }, std::nullopt, false,
       false, kNoAnswer, 2, LoaderCode::kProgramMemory},
      {"a logic erase stopped once written", [&] { return commands.EraseLogic(); }, std::nullopt, false, true,
       kInterrupted, 3, LoaderCode::kEraseLogic},
      {"an erase stopped before it went out", [&] { return commands.EraseSector(0x1080000); }, Bytes{0x67, 0x00}, true,
       false, kInterrupted, 3, LoaderCode::kEraseLogic},
      {"a block refused before it went out", [&] { return commands.ProgramMemory(0, 1492, big.data()); },
       Bytes{0x68, 0, 0, 0, 0, 0}, false, false, kRequestTooLong, 3, LoaderCode::kEraseLogic},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    answer = step.answer;
    stopOnWrite = step.stopOnWrite;
    // A stop set before the call ends it before anything is written, so the count stays at 3 and
    // LastChange keeps kEraseLogic.
    if (step.stopBefore) stop.Request();
    EXPECT_EQ(step.call(), step.result);
    // Cleared after every step so that no stop carries into the next one.
    stop.Clear();
    EXPECT_EQ(commands.ChangesSent(), step.changes);
    // LastChange is checked only once a change exists, since it reads 0 before the first.
    if (step.changes > 0) {
      EXPECT_EQ(commands.LastChange(), static_cast<uint8_t>(step.last));
    }
  }
  // Once per counted request, each right after its first write.
  EXPECT_EQ(told, (std::vector<std::pair<uint32_t, int>>{{1, 2}, {2, 3}, {3, 6}}));

  // A closed link refuses the erase before writing, so the count stays at 3.
  link.CloseLink();
  EXPECT_EQ(commands.EraseSector(0x1040000), kLinkClosed);
  EXPECT_EQ(commands.ChangesSent(), 3u);
}

}  // namespace
}  // namespace zev
