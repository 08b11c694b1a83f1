#include "sim/protocol.h"

#include <gtest/gtest.h>

namespace zev5sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const Bytes kHello{0x00, 0x01, 0x01};

Bytes SpeedRequest(std::uint32_t s) {
  return {0x00, 0x05, 0x03, static_cast<std::uint8_t>(s >> 24), static_cast<std::uint8_t>(s >> 16),
          static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)};
}

// A Transact request: flag, sequence bits, 11-bit length.
Bytes Request(const Bytes& body, int sequence = 0) {
  Bytes p{static_cast<std::uint8_t>(0x10 | ((sequence & 3) << 6) | ((body.size() >> 8) & 7)),
          static_cast<std::uint8_t>(body.size() & 0xFF)};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

struct Rig {
  SimOptions options;
  Device device;
  std::unique_ptr<Protocol> protocol;
  Clock::time_point t0 = Clock::time_point{} + 1000s;

  explicit Rig(const std::vector<std::string>& args = {}) {
    std::string error;
    EXPECT_TRUE(ParseOptions(args, options, error)) << error;
    device.Faults() = options.faults;
    protocol = std::make_unique<Protocol>(options, device);
  }

  void SendRaw(const Bytes& wire, std::uint32_t speed) { protocol->Receive(wire.data(), wire.size(), speed, t0); }
  void Send(const Bytes& payload, std::uint32_t speed = 9600) { SendRaw(EncodeFrame(payload), speed); }

  // Everything scheduled so far, in order, and taken off the queue.
  std::vector<OutChunk> Take() {
    std::vector<OutChunk> out(protocol->Output().begin(), protocol->Output().end());
    protocol->Output().clear();
    return out;
  }
  static Bytes Join(const std::vector<OutChunk>& chunks) {
    Bytes all;
    for (const auto& c : chunks) all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    return all;
  }
  struct Decoded {
    std::vector<Bytes> frames;
    int damaged = 0;
  };
  static Decoded Decode(const Bytes& wire) {
    Decoded d;
    FrameDecoder dec;
    for (auto b : wire) {
      auto e = dec.Feed(b);
      if (e == FrameDecoder::Event::Frame)
        d.frames.push_back(dec.Payload());
      else if (e != FrameDecoder::Event::None)
        ++d.damaged;
    }
    return d;
  }
  std::vector<Bytes> Frames() { return Decode(Join(Take())).frames; }
};

TEST(SimProtocol, HelloIsAnsweredOnlyAtTheLoadersSpeed) {
  Rig rig({"--speed", "19200"});
  rig.Send(kHello, 9600);
  rig.Send(kHello, 115200);
  EXPECT_TRUE(rig.Frames().empty());
  rig.Send(kHello, 19200);
  EXPECT_EQ(rig.Frames(), std::vector<Bytes>{kHello});
}

TEST(SimProtocol, FrameStartedAtOneSpeedIsNotFinishedAtAnother) {
  Rig rig;
  Bytes wire = EncodeFrame(Request({'r'}));
  rig.SendRaw(Bytes(wire.begin(), wire.begin() + 3), 9600);
  rig.SendRaw(Bytes(wire.begin() + 3, wire.end()), 19200);
  rig.SendRaw(Bytes(wire.begin() + 3, wire.end()), 9600);
  EXPECT_TRUE(rig.Frames().empty());
}

TEST(SimProtocol, SpeedRequestIsAnsweredAtTheOldSpeedThenTheLoaderMoves) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::uint32_t requested;
    std::uint32_t agreed;
  };
  const Case cases[] = {
      {"requested speed", {}, 115200, 115200},
      {"speed of --agree", {"--agree", "38400"}, 115200, 38400},
      {"speed outside the table keeps the current one", {}, 12345, 9600},
  };
  for (const auto& c : cases) {
    Rig rig(c.args);
    rig.Send(kHello);
    rig.Send(SpeedRequest(c.requested));
    auto frames = rig.Frames();
    ASSERT_EQ(frames.size(), 2u) << c.name;
    EXPECT_EQ(frames[1], SpeedRequest(c.agreed)) << c.name;
    EXPECT_EQ(rig.protocol->Speed(), c.agreed) << c.name;
    rig.Send(kHello, c.agreed);
    EXPECT_EQ(rig.Frames().size(), 1u) << c.name;
  }
}

TEST(SimProtocol, RefusedOrSilentNegotiation) {
  Rig refuse({"--refuse-speed"});
  refuse.Send(kHello);
  refuse.Send(SpeedRequest(115200));
  EXPECT_EQ(refuse.Frames().size(), 1u);
  EXPECT_EQ(refuse.protocol->Speed(), 9600u);

  Rig silent({"--silent"});
  silent.Send(kHello);
  silent.Send(SpeedRequest(115200));
  silent.Send(Request({'d'}));
  EXPECT_TRUE(silent.Take().empty());
  EXPECT_EQ(silent.protocol->Speed(), 9600u);
}

TEST(SimProtocol, AttentionFirstWantsTheAttentionBytesAtItsSpeed) {
  Rig rig({"--attention-first"});
  rig.Send(kHello);
  EXPECT_TRUE(rig.Frames().empty());
  rig.SendRaw({0xDB, 0xDE}, 19200);  // at the wrong speed: garbage
  rig.Send(kHello);
  EXPECT_TRUE(rig.Frames().empty());
  rig.SendRaw({0xDB, 0xDE}, 9600);
  rig.Send(kHello);
  EXPECT_EQ(rig.Frames().size(), 1u);
  // After the Speed answer the confirming Hello comes without attention bytes.
  rig.Send(SpeedRequest(57600));
  rig.Take();
  rig.Send(kHello, 57600);
  EXPECT_EQ(rig.Frames().size(), 1u);
}

TEST(SimProtocol, AnswerCarriesHeaderWithSequenceAndLength) {
  Rig rig;
  rig.Send(Request({'d'}, 2));
  auto frames = rig.Frames();
  ASSERT_EQ(frames.size(), 1u);
  ASSERT_EQ(frames[0].size(), 17u);
  EXPECT_EQ(frames[0][0], 0x90);
  EXPECT_EQ(frames[0][1], 15);
  EXPECT_EQ(frames[0][2], 'd');

  // A 1031-byte answer needs the upper length bits.
  rig.Send(Request({'e', 0x01, 0x04, 0x00, 0x00, 0x04, 0x00}, 1));
  frames = rig.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][0], 0x54);
  EXPECT_EQ(frames[0][1], 0x07);
  EXPECT_EQ(frames[0].size(), 1033u);
}

TEST(SimProtocol, RequestsThatAreNotWellFormedAreIgnored) {
  const Bytes cases[] = {
      {0x10, 0x02, 'r'},       // header says two body bytes, one follows
      {0x10, 0x00, 'r'},       // header says none
      {0x10},                  // no header
      {0x00, 0x01, 'r'},       // flag clear and not a negotiation message
  };
  for (const auto& payload : cases) {
    Rig rig;
    rig.Send(payload);
    EXPECT_TRUE(rig.Take().empty()) << payload.size();
    EXPECT_EQ(rig.protocol->CommandAnswers(), 0);
  }
}

TEST(SimProtocol, WireFaultsHitOnlyTheCountedAnswer) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::size_t framesForSecond;  // good frames from the second command's answer
    int damaged;
  };
  const Case cases[] = {
      {"drop", {"--drop", "2"}, 0, 0},
      {"corrupt check", {"--corrupt-check", "2"}, 0, 1},
      {"corrupt bit", {"--corrupt-bit", "2"}, 0, 1},
      {"duplicate", {"--duplicate", "2"}, 2, 0},
      {"noise", {"--noise", "2"}, 1, 0},
      {"list", {"--drop", "1,2,3"}, 0, 0},
  };
  for (const auto& c : cases) {
    Rig rig(c.args);
    rig.Send(kHello);  // negotiation answers are not counted
    rig.Take();
    rig.Send(Request({'r'}));
    auto first = Rig::Decode(Rig::Join(rig.Take()));
    rig.Send(Request({'r'}, 1));
    Bytes wire = Rig::Join(rig.Take());
    auto second = Rig::Decode(wire);
    EXPECT_EQ(second.frames.size(), c.framesForSecond) << c.name;
    EXPECT_EQ(second.damaged, c.damaged) << c.name;
    bool firstHit = c.args[1].find('1') != std::string::npos;
    EXPECT_EQ(first.frames.size(), firstHit ? 0u : 1u) << c.name;
    if (c.args[0] == "--noise") {
      ASSERT_GT(wire.size(), 2u);
      EXPECT_NE(wire[0], 0x10) << "noise comes first";
    }
    EXPECT_EQ(rig.protocol->CommandAnswers(), 2) << c.name;
  }
}

TEST(SimProtocol, DelayAndGapScheduleTheFrameLater) {
  Rig delay({"--delay", "1:250"});
  delay.Send(Request({'r'}));
  auto chunks = delay.Take();
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_GE(chunks[0].due - delay.t0, 250ms);

  Rig gap({"--gap", "1:300"});
  gap.Send(Request({'d'}));
  chunks = gap.Take();
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].due, gap.t0);
  EXPECT_GE(chunks[1].due - chunks[0].due, 300ms);
  EXPECT_EQ(Rig::Decode(Rig::Join(chunks)).frames.size(), 1u);
}

TEST(SimProtocol, LateCopyAndChatterWaitForAFreeLine) {
  Rig late({"--late-copy", "1:100"});
  late.Send(Request({'r'}));
  auto answer = late.Take();
  ASSERT_EQ(Rig::Decode(Rig::Join(answer)).frames.size(), 1u);
  EXPECT_GE(late.protocol->Tick(late.t0) - late.t0, 100ms) << "nothing before its time";
  EXPECT_TRUE(late.Take().empty());
  late.Send(Request({'r'}, 1));  // its answer is going out when the copy falls due
  late.protocol->Tick(late.t0 + 100ms);
  auto own = Rig::Decode(Rig::Join(late.Take()));
  ASSERT_EQ(own.frames.size(), 1u);
  EXPECT_EQ(own.frames[0][0], 0x50) << "the line's own answer first";
  late.protocol->Tick(late.t0 + 101ms);
  auto copy = Rig::Decode(Rig::Join(late.Take()));
  ASSERT_EQ(copy.frames.size(), 1u);
  EXPECT_EQ(copy.frames[0], Rig::Decode(Rig::Join(answer)).frames[0]) << "then the copy, whole";

  // An answer not yet due lets the copy go first.
  Rig ahead({"--late-copy", "1:100", "--delay", "2:300"});
  ahead.Send(Request({'r'}));
  ahead.Take();
  ahead.Send(Request({'r'}, 1));
  ahead.protocol->Tick(ahead.t0 + 100ms);
  auto queued = ahead.Take();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].due, ahead.t0 + 100ms);
  EXPECT_EQ(Rig::Decode(queued[1].bytes).frames[0][0], 0x50);
  EXPECT_EQ(late.protocol->CommandAnswers(), 2) << "a copy is not an answer of its own";

  Rig chatter({"--chatter", "50"});
  EXPECT_EQ(chatter.protocol->Tick(chatter.t0) - chatter.t0, 50ms);
  Bytes stray = Rig::Join(chatter.Take());
  ASSERT_EQ(stray.size(), 1u);
  EXPECT_NE(stray[0], 0x10);
  chatter.protocol->Tick(chatter.t0 + 20ms);
  EXPECT_TRUE(chatter.Take().empty()) << "not before the next interval";
}

TEST(SimProtocol, PaceSpreadsAnAnswerAtTheLineRate) {
  Rig rig({"--pace"});
  rig.Send(Request({'e', 0x01, 0x04, 0x00, 0x00, 0x01, 0x00}));  // 263-byte answer
  auto chunks = rig.Take();
  ASSERT_FALSE(chunks.empty());
  std::size_t bytes = Rig::Join(chunks).size();
  // 10 bits a byte at 9600 bit/s.
  auto need = std::chrono::microseconds(bytes * 10'000'000 / 9600);
  EXPECT_GE(chunks.back().due - rig.t0, need - 1ms);
  for (std::size_t i = 1; i < chunks.size(); ++i) EXPECT_GE(chunks[i].due, chunks[i - 1].due);
  EXPECT_EQ(Rig::Decode(Rig::Join(chunks)).frames.size(), 1u);
}

TEST(SimProtocol, StartFirmwareEndsTheSessionUntilTheNextHello) {
  Rig rig;
  rig.Send(Request({'q'}));
  EXPECT_EQ(rig.Frames().size(), 1u);
  EXPECT_FALSE(rig.protocol->SessionOpen());
  EXPECT_FALSE(rig.protocol->ExitRequested());
  rig.Send(Request({'d'}));
  rig.Send(SpeedRequest(115200));
  EXPECT_TRUE(rig.Frames().empty());
  rig.Send(kHello);
  rig.Send(Request({'d'}));
  EXPECT_EQ(rig.Frames().size(), 2u);

  Rig exiting({"--exit-on-start"});
  exiting.Send(Request({'q'}));
  EXPECT_TRUE(exiting.protocol->ExitRequested());
}

}  // namespace
}  // namespace zev5sim
