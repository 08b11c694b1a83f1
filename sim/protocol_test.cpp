/*
 * Tests the loader protocol simulator by feeding it framed bytes at chosen line speeds and
 * instants, then decoding the output chunks it schedules. Rig parses command-line style arguments
 * into SimOptions, copies their faults into a Device before building the Protocol on it, and keeps
 * one time origin t0 for every send and tick. Send and SendRaw push bytes in; Take drains the
 * protocol's output queue; Decode, Frames and TimedFrames turn those chunks back into payloads,
 * with timing when needed. Tick drives scheduled work and returns the next instant it wants, which
 * several tests check directly.
 */
#include "sim/protocol.h"

#include <gtest/gtest.h>

#include "sim/uart.h"

namespace zev5sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Negotiation Hello, sent framed. When it is heard at the loader's speed, the answer is this same
// payload.
const Bytes kHello{0x00, 0x01, 0x01};

Bytes SpeedRequest(std::uint32_t s) {
  // Three fixed bytes, then the speed big-endian. For example, 115200 = 0x0001C200 gives 00 05 03
  // 00 01 C2 00.
  return {0x00, 0x05, 0x03, static_cast<std::uint8_t>(s >> 24), static_cast<std::uint8_t>(s >> 16),
          static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)};
}

// A Transact request: flag, sequence bits, 11-bit length.
Bytes Request(const Bytes& body, int sequence = 0) {
  // Bits 6 and 7 carry the sequence, 0x10 marks a command, and the low three bits plus the second
  // byte hold the body size. Sequence 2 with a one-byte body gives 0x90 0x01. Only 11 size bits
  // fit, so bodies must stay under 2048 bytes.
  Bytes p{static_cast<std::uint8_t>(0x10 | ((sequence & 3) << 6) | ((body.size() >> 8) & 7)),
          static_cast<std::uint8_t>(body.size() & 0xFF)};
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

struct Rig {
  SimOptions options;
  Device device;
  std::unique_ptr<Protocol> protocol;
  // Every time in the tests is an offset from this origin, passed to Receive and Tick as t0 +
  // offset.
  Clock::time_point t0 = Clock::time_point{} + 1000s;

  explicit Rig(const std::vector<std::string>& args = {}) {
    std::string error;
    // A parse failure is recorded as a test failure with the parser's message, but the rig is
    // still built.
    EXPECT_TRUE(ParseOptions(args, options, error)) << error;
    // The faults must be on the device before the Protocol is constructed over it.
    device.Faults() = options.faults;
    protocol = std::make_unique<Protocol>(options, device);
  }

  void SendRaw(const Bytes& wire, std::uint32_t speed, Clock::duration at = {}) {
    // The bytes go in as given, with no framing. The speed is the tool's line speed, which the
    // protocol compares with its own.
    protocol->Receive(wire.data(), wire.size(), speed, t0 + at);
  }
  // 9600 is the loader's speed when no --speed is given, as the negotiation tests expect from
  // Speed().
  void Send(const Bytes& payload, std::uint32_t speed = 9600, Clock::duration at = {}) {
    SendRaw(EncodeFrame(payload), speed, at);
  }

  // Everything scheduled so far, in order, and taken off the queue.
  std::vector<OutChunk> Take() {
    // The chunks are copied in queue order and the queue is emptied, so a later Take sees only
    // newer output.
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
  // Every decoder event other than None or Frame counts as one damaged frame. The count is how
  // fault tests tell a corrupted frame from a dropped one.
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
  // The damaged count is thrown away here; only good payloads are returned.
  std::vector<Bytes> Frames() { return Decode(Join(Take())).frames; }

  // The frames scheduled so far with the time their first byte goes on the
  // wire and the time their last byte is through (paced at `speed`).
  struct Timed {
    Bytes payload;
    Clock::duration start;
    Clock::duration end;
  };
  std::vector<Timed> TimedFrames(std::uint32_t speed) {
    std::vector<Timed> out;
    FrameDecoder dec;
    Clock::duration start{};
    bool inFrame = false;
    for (const auto& c : Take()) {
      for (std::size_t i = 0; i < c.bytes.size(); ++i) {
        if (!inFrame) {
          // The chunk is due when its last byte is through.
          start = c.due - t0 - WireTime(c.bytes.size() - i, speed);
          inFrame = true;
        }
        if (dec.Feed(c.bytes[i]) == FrameDecoder::Event::Frame) {
          // The end is the due time of the chunk holding the frame's last byte, relative to t0.
          out.push_back({dec.Payload(), start, c.due - t0});
          inFrame = false;
        }
      }
    }
    return out;
  }
};

// n bytes at s bit/s, 10 bits each, rounded up to the nanosecond; 0 unpaced.
Clock::duration LineTime(std::size_t n, std::uint32_t s) {
  if (s == 0) return {};
  // Rounding up by adding s - 1 before the division. For example, 1 byte at 115200 is 1e10 /
  // 115200 = 86805.6 ns, which becomes 86806 ns.
  return std::chrono::nanoseconds((n * 10'000'000'000ULL + s - 1) / s);
}

// Paced times are rounded per run of bytes: a nanosecond or two either way.
double Ns(Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count(); }
// The 2 ns tolerance absorbs the per-run rounding described above.
#define EXPECT_AT(actual, expected, what) EXPECT_NEAR(Ns(actual), Ns(expected), 2.0) << what

// Hello is answered only at the loader's speed; 9600 and 115200 are read as garbage while the
// loader listens at 19200.
TEST(SimProtocol, HelloIsAnsweredOnlyAtTheLoadersSpeed) {
  Rig rig({"--speed", "19200"});
  rig.Send(kHello, 9600);
  rig.Send(kHello, 115200);
  EXPECT_TRUE(rig.Frames().empty());
  rig.Send(kHello, 19200);
  EXPECT_EQ(rig.Frames(), std::vector<Bytes>{kHello});
}

TEST(SimProtocol, FrameStartedAtOneSpeedIsNotFinishedAtAnother) {
  struct Case {
    const char* name;
    std::size_t split;  // bytes of the request at the loader's speed before the tool moves
    bool tailAgain;     // the rest once more at the loader's speed
    int lost;           // whole requests after it that still go unheard
  };
  const Case cases[] = {
      // 10 02 10 | garbage: a DLE followed by neither ETX nor DLE.
      {"cut after a DLE", 3, false, 0},
      {"cut after a DLE, tail again", 3, true, 0},
      // 10 02 | garbage: the frame stays open, and the next start marker
      // inside it is a framing error that takes that request with it.
      {"cut inside the payload", 2, false, 1},
      // The tail closes the open frame, with garbage inside: a bad check.
      {"cut inside the payload, tail again", 2, true, 0},
  };
  // The tool changes speed partway through one framed request. The bytes at the wrong speed must
  // not finish the frame begun at the loader's speed.
  for (const auto& c : cases) {
    Rig rig;
    Bytes wire = EncodeFrame(Request({'r'}));
    rig.SendRaw(Bytes(wire.begin(), wire.begin() + c.split), 9600);
    rig.SendRaw(Bytes(wire.begin() + c.split, wire.end()), 19200);
    if (c.tailAgain) rig.SendRaw(Bytes(wire.begin() + c.split, wire.end()), 9600);
    EXPECT_TRUE(rig.Frames().empty()) << c.name;
    for (int i = 0; i < c.lost; ++i) {
      rig.Send(Request({'r'}));
      EXPECT_TRUE(rig.Frames().empty()) << c.name;
    }
    rig.Send(Request({'r'}));
    // After the lost requests, one more request must be answered, showing that the decoder has
    // resynchronised.
    EXPECT_EQ(rig.Frames().size(), 1u) << c.name << ": heard again";
  }
}

// The Speed answer goes out at the old speed, and only then does Speed() change. The confirming
// Hello is then heard at the agreed speed. A speed not in the table is answered with the current
// 9600.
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

// With --refuse-speed, only the Hello is answered and the speed stays put. With --silent, nothing
// at all is queued, commands included.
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
  // The attention bytes are sent unframed. At 19200 against a 9600 loader they do not count, so
  // the Hello after them still goes unanswered.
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

// The answer echoes the request's sequence in the same bits. Sequence 2 gives 0x80 | 0x10 = 0x90,
// and 15 body bytes make a 17-byte frame with the two header bytes.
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
  // 1031 = 0x407, so the upper length bits hold 4. With sequence 1 that gives 0x40 | 0x10 | 0x04 =
  // 0x54; the low byte is 0x07, and the total is 1031 + 2 = 1033.
  EXPECT_EQ(frames[0][0], 0x54);
  EXPECT_EQ(frames[0][1], 0x07);
  EXPECT_EQ(frames[0].size(), 1033u);
}

// Each malformed payload must leave the output empty and CommandAnswers at zero, so none of them
// counts as an answer.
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

// Fault indices count command answers only. The Hello answer is left out of the count, so index 2
// is the second Request's answer.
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
    // For that second answer, drop leaves no frame, both corruptions leave one damaged frame,
    // duplicate gives two good frames, and noise keeps the one frame.
    EXPECT_EQ(second.frames.size(), c.framesForSecond) << c.name;
    EXPECT_EQ(second.damaged, c.damaged) << c.name;
    // Only the list case "1,2,3" contains a '1', so only there must the first answer be hit too.
    bool firstHit = c.args[1].find('1') != std::string::npos;
    EXPECT_EQ(first.frames.size(), firstHit ? 0u : 1u) << c.name;
    if (c.args[0] == "--noise") {
      ASSERT_GT(wire.size(), 2u);
      // The stray noise bytes come before the frame's start byte.
      EXPECT_NE(wire[0], 0x10) << "noise comes first";
    }
    // Answers hit by a fault are still counted.
    EXPECT_EQ(rig.protocol->CommandAnswers(), 2) << c.name;
  }
}

TEST(SimProtocol, DelayAndGapScheduleTheFrameLater) {
  Rig delay({"--delay", "1:250"});
  delay.Send(Request({'r'}));
  auto chunks = delay.Take();
  ASSERT_EQ(chunks.size(), 1u);
  // With --delay 1:250, the first counted answer is due at least 250 ms after its request.
  EXPECT_GE(chunks[0].due - delay.t0, 250ms);

  Rig gap({"--gap", "1:300"});
  gap.Send(Request({'d'}));
  chunks = gap.Take();
  ASSERT_EQ(chunks.size(), 2u);
  // With --gap, the frame is split in two. The first part is due at once, the rest at least 300 ms
  // later, and together they still decode as one frame.
  EXPECT_EQ(chunks[0].due, gap.t0);
  EXPECT_GE(chunks[1].due - chunks[0].due, 300ms);
  EXPECT_EQ(Rig::Decode(Rig::Join(chunks)).frames.size(), 1u);
}

TEST(SimProtocol, LateCopyAndChatterWaitForAFreeLine) {
  Rig late({"--late-copy", "1:100"});
  late.Send(Request({'r'}));
  auto answer = late.Take();
  ASSERT_EQ(Rig::Decode(Rig::Join(answer)).frames.size(), 1u);
  // Tick reports the copy's due time, at least 100 ms after the answer, and queues nothing before
  // it.
  EXPECT_GE(late.protocol->Tick(late.t0) - late.t0, 100ms) << "nothing before its time";
  EXPECT_TRUE(late.Take().empty());
  late.Send(Request({'r'}, 1));  // its answer is going out when the copy falls due
  late.protocol->Tick(late.t0 + 100ms);
  auto own = Rig::Decode(Rig::Join(late.Take()));
  ASSERT_EQ(own.frames.size(), 1u);
  // 0x50 is 0x10 with sequence 1. The second request's own answer is already going out when the
  // copy falls due, so it leaves first.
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
  // In this case the second answer is delayed to 300 ms, so the copy due at 100 ms goes out ahead
  // of it.
  ahead.protocol->Tick(ahead.t0 + 100ms);
  auto queued = ahead.Take();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[0].due, ahead.t0 + 100ms);
  EXPECT_EQ(Rig::Decode(queued[1].bytes).frames[0][0], 0x50);
  // The copy does not raise the answer count: two requests still give two.
  EXPECT_EQ(late.protocol->CommandAnswers(), 2) << "a copy is not an answer of its own";

  Rig chatter({"--chatter", "50"});
  // With --chatter 50, the first stray byte is due 50 ms after t0, and Tick returns that instant.
  EXPECT_EQ(chatter.protocol->Tick(chatter.t0) - chatter.t0, 50ms);
  Bytes stray = Rig::Join(chatter.Take());
  ASSERT_EQ(stray.size(), 1u);
  EXPECT_NE(stray[0], 0x10);
  // Ticking again at 20 ms, before the next 50 ms interval, must add nothing.
  chatter.protocol->Tick(chatter.t0 + 20ms);
  EXPECT_TRUE(chatter.Take().empty()) << "not before the next interval";
}

TEST(SimProtocol, PaceSpreadsAnAnswerAtTheLineRate) {
  Rig rig({"--pace"});
  rig.Send(Request({'e', 0x01, 0x04, 0x00, 0x00, 0x01, 0x00}));  // 263-byte answer
  rig.protocol->Tick(rig.t0 + 1s);
  auto chunks = rig.Take();
  ASSERT_FALSE(chunks.empty());
  std::size_t bytes = Rig::Join(chunks).size();
  // 10 bits a byte at 9600 bit/s.
  auto need = std::chrono::microseconds(bytes * 10'000'000 / 9600);
  EXPECT_GE(chunks.back().due - rig.t0, need - 1ms);
  // Paced chunks must never be scheduled out of order.
  for (std::size_t i = 1; i < chunks.size(); ++i) EXPECT_GE(chunks[i].due, chunks[i - 1].due);
  EXPECT_EQ(Rig::Decode(Rig::Join(chunks)).frames.size(), 1u);
}

TEST(SimProtocol, PacedRequestIsHandledWhenItsLastByteIsIn) {
  struct Case {
    const char* name;
    std::uint32_t speed;
    std::size_t split;          // bytes in the first write; the rest follows...
    Clock::duration secondAt;   // ...then
    bool queued;                // true: the second write comes while the first is still on the wire
  };
  const Case cases[] = {
      {"one write at 9600", 9600, 0, 0ms, true},
      {"one write at 115200", 115200, 0, 0ms, true},
      {"second write while the first is on the wire", 9600, 4, 1ms, true},
      {"second write after a pause", 9600, 4, 500ms, false},
  };
  const Bytes wire = EncodeFrame(Request({'d'}));
  for (const auto& c : cases) {
    Rig rig({"--pace", "--speed", std::to_string(c.speed)});
    // Both writes land back to back on a busy line, so the request is complete after the whole
    // frame's line time from t0.
    Clock::duration complete = LineTime(wire.size(), c.speed);
    if (c.split) {
      rig.SendRaw(Bytes(wire.begin(), wire.begin() + c.split), c.speed);
      rig.SendRaw(Bytes(wire.begin() + c.split, wire.end()), c.speed, c.secondAt);
      // The second write comes after the first has drained, so completion is counted from its own
      // arrival.
      if (!c.queued) complete = c.secondAt + LineTime(wire.size() - c.split, c.speed);
    } else {
      rig.SendRaw(wire, c.speed);
    }
    EXPECT_TRUE(rig.Take().empty()) << c.name;
    // Tick returns the instant the request's last byte is through, and the request is handled
    // then.
    Clock::time_point wake = rig.protocol->Tick(rig.t0 + c.secondAt);
    EXPECT_AT(wake - rig.t0, complete, c.name);
    // One nanosecond early, no answer may be queued yet.
    rig.protocol->Tick(wake - 1ns);
    EXPECT_TRUE(rig.Take().empty()) << c.name << ": nothing before the last byte is in";
    rig.protocol->Tick(wake);
    auto frames = rig.TimedFrames(c.speed);
    ASSERT_EQ(frames.size(), 1u) << c.name;
    EXPECT_AT(frames[0].start, complete, c.name);
    // The round trip: request and answer frames, 10 bits a byte.
    if (!c.split) {
      // The answer starts as the request finishes, so it ends after the line time of both frames
      // together.
      EXPECT_AT(frames[0].end, LineTime(wire.size() + EncodeFrame(frames[0].payload).size(), c.speed), c.name);
    }
  }
}

TEST(SimProtocol, RequestWaitsWhileTheLoaderWorksOrSends) {
  const Bytes erase{'g', 0x01, 0x04, 0x00, 0x00};
  const Bytes read{'e', 0x01, 0x04, 0x00, 0x00, 0x01, 0x00};  // 263-byte answer: 274 ms at 9600
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Bytes first;
    Clock::duration firstReady;  // after its request is in, when its answer may start
  };
  const Case cases[] = {
      {"work", {"--pace", "--work-ms", "g:500"}, erase, 500ms},
      {"a long answer on the line", {"--pace"}, read, 0ms},
      {"a late answer", {"--pace", "--delay", "1:300"}, erase, 300ms},
      {"work without pacing", {"--work-ms", "g:500"}, erase, 500ms},
  };
  for (const auto& c : cases) {
    Rig rig(c.args);
    const bool paced = rig.options.wire.pace;
    // Without --pace, the speed passed to TimedFrames is 0, so LineTime adds nothing to the
    // expected times.
    const std::uint32_t s = paced ? 9600 : 0;
    rig.Send(Request(c.first));
    // This request arrives 20 ms in, while the first command is still working, waiting or sending.
    rig.Send(Request({'r'}, 1), 9600, 20ms);
    // Ticking every 5 ms for two seconds lets every scheduled chunk fall due.
    for (auto t = 0ms; t <= 2000ms; t += 5ms) rig.protocol->Tick(rig.t0 + t);
    auto frames = rig.TimedFrames(s);
    ASSERT_EQ(frames.size(), 2u) << c.name;
    // The first answer starts once its request is in, plus the case's own ready time.
    EXPECT_AT(frames[0].start, LineTime(EncodeFrame(Request(c.first)).size(), s) + c.firstReady, c.name);
    EXPECT_EQ(frames[1].payload[0], 0x50) << c.name;
    // The second answer must start exactly where the first one ends on the wire.
    EXPECT_AT(frames[1].start, frames[0].end, c.name << ": the second answer waits for the first");
  }
}

TEST(SimProtocol, WorkDelaysOnlyItsOwnCommand) {
  // Work times are set per command letter; 0x68 is given in hex.
  const std::vector<std::string> args{"--work-ms", "g:500", "--work-ms", "0x68:200", "--work-ms", "p:50"};
  struct Case {
    Bytes body;
    Clock::duration ready;
  };
  const Case cases[] = {
      {{'g', 0x01, 0x04, 0x00, 0x00}, 500ms},
      {{'h', 0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0xFF}, 200ms},
      {{'r'}, 0ms},
      {{'d'}, 0ms},
  };
  for (const auto& c : cases) {
    Rig rig(args);
    rig.Send(kHello);
    rig.Send(Request(c.body));
    auto frames = rig.TimedFrames(0);
    ASSERT_EQ(frames.size(), 2u) << c.body[0];
    // The Hello answer goes out at 0 even though work times are set.
    EXPECT_EQ(frames[0].start, 0ms) << "negotiation answers do not work";
    EXPECT_EQ(frames[1].start, c.ready) << c.body[0];
  }
  // EraseLogic outside ISP mode gets no answer but still keeps the loader busy.
  Rig rig(args);
  rig.Send(Request({'p'}));
  rig.Send(Request({'r'}), 9600, 10ms);
  auto frames = rig.TimedFrames(0);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].start, 50ms);
}

TEST(SimProtocol, NegotiationDelayHoldsHelloAndSpeedAnswers) {
  Rig rig({"--negotiation-delay", "250", "--pace"});
  rig.Send(kHello);
  rig.protocol->Tick(rig.t0 + 1s);
  auto hello = rig.TimedFrames(9600);
  ASSERT_EQ(hello.size(), 1u);
  const Clock::duration helloIn = LineTime(EncodeFrame(kHello).size(), 9600);
  // The Hello answer starts 250 ms after the Hello's last byte is in.
  EXPECT_AT(hello[0].start, helloIn + 250ms, "Hello");

  rig.Send(SpeedRequest(115200), 9600, 2s);
  rig.protocol->Tick(rig.t0 + 3s);
  auto speed = rig.TimedFrames(9600);
  ASSERT_EQ(speed.size(), 1u);
  // The Speed answer is held the same 250 ms after its request completes, and Speed() changes
  // afterwards.
  EXPECT_AT(speed[0].start, 2s + LineTime(EncodeFrame(SpeedRequest(115200)).size(), 9600) + 250ms, "Speed");
  EXPECT_EQ(rig.protocol->Speed(), 115200u);

  rig.Send(Request({'r'}), 115200, 4s);
  rig.protocol->Tick(rig.t0 + 5s);
  auto status = rig.TimedFrames(115200);
  ASSERT_EQ(status.size(), 1u);
  // A command at the new speed is answered as soon as its last byte is in, with no negotiation
  // delay.
  EXPECT_AT(status[0].start, 4s + LineTime(EncodeFrame(Request({'r'})).size(), 115200), "commands are not held");
}

TEST(SimProtocol, FramesSentAtAWrongSpeedAreGarbageThatSpoilsNothingAfter) {
  const std::uint32_t speeds[] = {9600, 19200, 38400, 57600, 115200};
  for (std::uint32_t loader : speeds) {
    for (std::uint32_t tool : speeds) {
      if (tool == loader) continue;
      // Every ordered pair of distinct speeds is tried, twenty in all, with --attention-first
      // required.
      Rig rig({"--speed", std::to_string(loader), "--attention-first"});
      // What a probing tool sends, and a command as well, all at its own speed.
      for (int i = 0; i < 3; ++i) {
        rig.SendRaw({0xDB, 0xDE}, tool);
        rig.Send(kHello, tool);
        rig.Send(SpeedRequest(loader), tool);
        rig.Send(Request({'d'}), tool);
        rig.Send(Request({'e', 0x01, 0x04, 0x00, 0x00, 0x00, 0x10}), tool);
      }
      EXPECT_TRUE(rig.Take().empty()) << tool << " to " << loader;
      rig.Send(kHello, loader);
      // Garbage at the wrong speed must not count as the attention bytes.
      EXPECT_TRUE(rig.Frames().empty()) << tool << " to " << loader << ": garbage is no attention";
      rig.SendRaw({0xDB, 0xDE}, loader);
      rig.Send(kHello, loader);
      // Once the attention bytes and Hello arrive at the loader's speed, the Hello is answered as
      // usual.
      EXPECT_EQ(rig.Frames(), std::vector<Bytes>{kHello}) << tool << " to " << loader;
    }
  }
}

TEST(SimProtocol, StartFirmwareEndsTheSessionUntilTheNextHello) {
  Rig rig;
  rig.Send(Request({'q'}));
  // The 'q' command is answered, and then the session is closed.
  EXPECT_EQ(rig.Frames().size(), 1u);
  EXPECT_FALSE(rig.protocol->SessionOpen());
  // Without --exit-on-start, the simulator keeps running after 'q'.
  EXPECT_FALSE(rig.protocol->ExitRequested());
  rig.Send(Request({'d'}));
  rig.Send(SpeedRequest(115200));
  // With the session closed, both commands and speed requests go unanswered.
  EXPECT_TRUE(rig.Frames().empty());
  rig.Send(kHello);
  rig.Send(Request({'d'}));
  // A new Hello reopens the session, so both the Hello and the 'd' are answered.
  EXPECT_EQ(rig.Frames().size(), 2u);

  Rig exiting({"--exit-on-start"});
  exiting.Send(Request({'q'}));
  EXPECT_TRUE(exiting.protocol->ExitRequested());
}

}  // namespace
}  // namespace zev5sim
