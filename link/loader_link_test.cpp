/*
 * Unit tests for LoaderLink, run against a scripted channel with a fake loader attached as its
 * responder. Each LinkFixture builds a StopRequest, a ScriptedChannel that the link owns, the link
 * itself and a FakeLoader. FakeLoader answers negotiation frames only at its own speed and passes
 * transaction frames to a per-test onRequest. Open() negotiates first and then clears the recorded
 * writes and events, so later checks see only transaction traffic. The cases cover speed
 * negotiation, header layout, answer checks and attempts, device loss, unread and conflicting
 * answers, and stop requests.
 */
#include "link/loader_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>

#include "link/stop_request.h"
#include "tests/support/scripted_channel.h"

namespace zev {
namespace {
using testing::Bytes;
using testing::Frame;
using testing::Hex;
using testing::ScriptedChannel;
using testing::Unframe;

// A loader on the scripted line: answers Hello and the Speed request while
// the tool's speed equals its own, as the real one does.
struct FakeLoader {
  // The loader's own UART speed. Negotiation frames that arrive while the channel runs at any
  // other speed go unanswered, like garbage on a real line.
  uint32_t speed = 9600;
  std::optional<uint32_t> agree;  // speed to answer, default the requested one
  // When false, Speed requests are still recorded in speedRequests but get no answer, so the
  // link's wait for the Speed answer runs out.
  bool answerSpeedRequest = true;
  std::vector<uint32_t> helloSpeeds;
  std::vector<Bytes> speedRequests;
  // Receives every transaction frame (header flag 0x10 set) at any line speed, together with its
  // unframed payload; when unset, transactions get silence.
  std::function<void(ScriptedChannel&, const Bytes&)> onRequest;

  // Overwrites the channel's responder, so a test that sets responder after this replaces the
  // loader. Tests that wrap it call Answer themselves.
  void Attach(ScriptedChannel& ch) {
    ch.responder = [this](ScriptedChannel& c, const Bytes& wire) { Answer(c, wire); };
  }
  // Payloads shorter than three bytes are ignored. The flag check comes before the speed check, so
  // transaction frames reach onRequest even when the line speed differs from the loader's.
  void Answer(ScriptedChannel& ch, const Bytes& wire) {
    Bytes p = Unframe(wire);
    if (p.size() < 3) return;
    if ((p[0] & 0x10) != 0) {
      if (onRequest) onRequest(ch, p);
      return;
    }
    if (ch.lineSpeed != speed) return;  // garbage at the wrong speed
    // The command is in payload byte 2: 0x01 is Hello, answered with 00 01 01; 0x03 with a 7-byte
    // payload is a Speed request.
    if (p[2] == 0x01) {
      helloSpeeds.push_back(ch.lineSpeed);
      ch.QueueFrame({0x00, 0x01, 0x01});
    } else if (p[2] == 0x03 && p.size() == 7) {
      speedRequests.push_back(p);
      if (!answerSpeedRequest) return;
      // The requested speed is a big-endian 32-bit value in payload bytes 3 to 6; for example 00
      // 01 C2 00 gives 115200.
      uint32_t requested = (uint32_t{p[3]} << 24) | (uint32_t{p[4]} << 16) | (uint32_t{p[5]} << 8) | p[6];
      uint32_t s = agree.value_or(requested);
      // The answer repeats the agreed speed in the same layout behind header 00 05 (five body
      // bytes). The loader switches only after queueing it, so this answer is read at the old
      // speed and later frames need the new one.
      ch.QueueFrame({0x00, 0x05, 0x03, uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)});
      speed = s;
    }
  }
};

// Members are built in declaration order, so stop and ch exist before link takes them. link owns
// ch through a unique_ptr, and the raw ch pointer stays valid for as long as the fixture lives.
struct LinkFixture {
  StopRequest stop;
  ScriptedChannel* ch;
  LoaderLink link;
  FakeLoader loader;
  // outsideStop lets several fixtures share one process-wide flag through their StopRequests;
  // nullptr leaves each stop independent.
  explicit LinkFixture(const std::atomic<bool>* outsideStop = nullptr)
      : stop(outsideStop), ch(new ScriptedChannel), link(std::unique_ptr<SerialChannel>(ch), &stop) {
    loader.Attach(*ch);
  }
  // Opens the link with the loader already at the requested speed.
  void Open(uint32_t speed = 115200) {
    loader.speed = speed;
    ASSERT_EQ(link.OpenLink("COM1", speed), kOk);
    ch->writes.clear();
    ch->events.clear();
  }
  // Unframes every recorded write and drops those that yield an empty payload, leaving only the
  // framed payloads that were sent.
  std::vector<Bytes> SentPayloads() const {
    std::vector<Bytes> out;
    for (const auto& w : ch->writes) {
      if (Bytes p = Unframe(w.bytes); !p.empty()) out.push_back(p);
    }
    return out;
  }
};

// Expects exactly one attention write (DB DE), one Hello, a single 300 ms pause after the
// attention bytes, no Speed request and no purge.
TEST(LoaderLinkNegotiation, LoaderAlreadyAtRequestedSpeed) {
  LinkFixture f;
  f.loader.speed = 115200;
  ASSERT_EQ(f.link.OpenLink("COM1", 115200), kOk);
  EXPECT_TRUE(f.link.IsOpen());
  EXPECT_EQ(f.link.LineSpeed(), 115200u);
  ASSERT_EQ(f.ch->writes.size(), 2u) << "attention bytes and one Hello";
  EXPECT_EQ(Hex(f.ch->writes[0].bytes), "DB DE");
  EXPECT_EQ(Hex(Unframe(f.ch->writes[1].bytes)), "00 01 01");
  EXPECT_TRUE(f.loader.speedRequests.empty());
  EXPECT_EQ(f.ch->pausedMs, 300u);
  EXPECT_EQ(f.ch->purges, 0) << "the negotiation never purges";
}

// The link probes the requested 115200 first, then scans upward from 9600. At 19200 the loader
// answers Hello, so the link asks for 115200, switches, and confirms with a Hello that has no
// attention bytes before it.
TEST(LoaderLinkNegotiation, LoaderAt19200With115200Requested) {
  LinkFixture f;
  f.loader.speed = 19200;
  ASSERT_EQ(f.link.OpenLink("COM1", 115200), kOk);
  // Probes at 115200 (requested), then the scan 9600, 19200.
  std::vector<uint32_t> probeSpeeds;
  for (const auto& w : f.ch->writes) {
    if (Hex(w.bytes) == "DB DE") probeSpeeds.push_back(w.lineSpeed);
  }
  EXPECT_EQ(probeSpeeds, (std::vector<uint32_t>{115200, 9600, 19200}));
  ASSERT_EQ(f.loader.speedRequests.size(), 1u);
  // 00 01 C2 00 is 115200 in the big-endian layout the loader decodes.
  EXPECT_EQ(Hex(f.loader.speedRequests[0]), "00 05 03 00 01 C2 00");
  EXPECT_EQ(f.link.LineSpeed(), 115200u);
  EXPECT_EQ(f.loader.helloSpeeds.back(), 115200u) << "final Hello at the agreed speed";
  // Last write: the Hello, without attention bytes before it at the agreed speed.
  EXPECT_EQ(Hex(Unframe(f.ch->writes.back().bytes)), "00 01 01");
  EXPECT_NE(Hex(f.ch->writes[f.ch->writes.size() - 2].bytes), "DB DE");
  // Four pauses of 300 ms each: one after each of the three attention writes and one after the
  // Speed answer.
  EXPECT_EQ(f.ch->pausedMs, 4u * 300u) << "three probes and the pause after the Speed answer";
}

// The loader answers 38400 to a request for 115200, and the link adopts the loader's value rather
// than its own request.
TEST(LoaderLinkNegotiation, AgreedSpeedIsWhatTheLoaderAnswers) {
  LinkFixture f;
  f.loader.speed = 9600;
  f.loader.agree = 38400;
  ASSERT_EQ(f.link.OpenLink("COM1", 115200), kOk);
  EXPECT_EQ(f.link.LineSpeed(), 38400u);
}

// The channel refuses 115200, so the link asks for 57600 instead: 00 00 E1 00 is 57600.
TEST(LoaderLinkNegotiation, PortWithout115200LowersTheRequest) {
  LinkFixture f;
  f.ch->refusedSpeeds = {115200};
  f.loader.speed = 9600;
  ASSERT_EQ(f.link.OpenLink("COM1", 115200), kOk);
  ASSERT_EQ(f.loader.speedRequests.size(), 1u);
  EXPECT_EQ(Hex(f.loader.speedRequests[0]), "00 05 03 00 00 E1 00");
  EXPECT_EQ(f.link.LineSpeed(), 57600u);
}

// With 115200 refused, the first probe is at 57600. The scan then climbs 9600, 19200, 38400, 57600
// and stops there. The loader sits at 115200 and never answers, so OpenLink returns kNoAnswer and
// closes the port.
TEST(LoaderLinkNegotiation, ScanStopsAtHighestUsableSpeed) {
  LinkFixture f;
  f.ch->refusedSpeeds = {115200};
  f.loader.speed = 115200;  // unreachable: the port cannot run there
  EXPECT_EQ(f.link.OpenLink("COM1", 115200), kNoAnswer);
  std::vector<uint32_t> probeSpeeds;
  for (const auto& w : f.ch->writes) {
    if (Hex(w.bytes) == "DB DE") probeSpeeds.push_back(w.lineSpeed);
  }
  EXPECT_EQ(probeSpeeds, (std::vector<uint32_t>{57600, 9600, 19200, 38400, 57600}));
  EXPECT_FALSE(f.ch->open) << "port closed again";
  EXPECT_FALSE(f.link.IsOpen());
}

// One negotiation failure: how to set the fixture up, and the ResultCode OpenLink must return.
struct FailureCase {
  const char* name;
  std::function<void(LinkFixture&)> arrange;
  ResultCode result;
};

// Whatever the failure, OpenLink must leave both the channel and the link closed, with "close" as
// the last channel event.
TEST(LoaderLinkNegotiation, FailuresCloseThePort) {
  const FailureCase cases[] = {
      {"silent loader", [](LinkFixture& f) { f.ch->responder = nullptr; }, kNoAnswer},
      {"speed request unanswered", [](LinkFixture& f) { f.loader.speed = 9600; f.loader.answerSpeedRequest = false; }, kPortError},
      {"agreed speed refused by the port",
       [](LinkFixture& f) { f.loader.speed = 9600; f.loader.agree = 12345; f.ch->refusedSpeeds = {12345}; }, kSpeedNotConfirmed},
      {"no Hello answer at the agreed speed",
       [](LinkFixture& f) {
         // After agreeing 38400, the loader's speed is set to 1, which no line speed matches, so
         // the confirming Hello at 38400 is never answered.
         f.loader.speed = 9600;
         f.loader.agree = 38400;
         f.ch->responder = [&f](ScriptedChannel& c, const Bytes& w) {
           f.loader.Answer(c, w);
           if (f.loader.speed == 38400) f.loader.speed = 1;  // deaf after the switch
         };
       },
       kSpeedNotConfirmed},
      {"speed answer of the wrong length",
       [](LinkFixture& f) {
         // The Speed answer carries only four body bytes (header 00 04) instead of five, and the
         // link rejects it with kPortError.
         f.loader.speed = 9600;
         f.ch->responder = [&f](ScriptedChannel& c, const Bytes& w) {
           if (Unframe(w).size() == 7 && c.lineSpeed == 9600) {
             c.QueueFrame({0x00, 0x04, 0x03, 0x00, 0x01, 0xC2});
             return;
           }
           f.loader.Answer(c, w);
         };
       },
       kPortError},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    c.arrange(f);
    EXPECT_EQ(f.link.OpenLink("COM1", 115200), c.result) << c.name;
    EXPECT_FALSE(f.ch->open) << c.name;
    EXPECT_FALSE(f.link.IsOpen()) << c.name;
    EXPECT_EQ(f.ch->events.back(), "close") << c.name;
  }
}

// When the channel cannot open the port, nothing is written and no close follows; the only event
// is the open attempt.
TEST(LoaderLinkNegotiation, PortThatCannotBeOpened) {
  LinkFixture f;
  f.ch->openResult = kPortError;
  EXPECT_EQ(f.link.OpenLink("COM7", 9600), kPortError);
  EXPECT_TRUE(f.ch->writes.empty());
  EXPECT_EQ(f.ch->events, (std::vector<std::string>{"open COM7"}));
}

// A Transact on a closed link returns kLinkClosed without any channel event and without using a
// sequence number, so the first real request after Open still carries 10 01.
TEST(LoaderLinkTransact, ClosedLinkTouchesNothing) {
  LinkFixture f;
  uint8_t req[1] = {0x72};
  uint8_t ans[8];
  EXPECT_EQ(f.link.Transact(req, 1, ans, 8, 10), kLinkClosed);
  EXPECT_TRUE(f.ch->events.empty());
  f.Open();
  // The sequence was not increased by the refused call: the first header is 10 01.
  f.loader.onRequest = [](ScriptedChannel& c, const Bytes&) { c.QueueFrame({0x00, 0x01, 0x72}); };
  ASSERT_EQ(f.link.Transact(req, 1, ans, 8, 10), 1);
  EXPECT_EQ(Hex(f.SentPayloads().at(0)), "10 01 72");
}

// Header byte 0 is sequence<<6 | 0x10 | length bits 8 to 10, and byte 1 is the low length byte.
// The sequence wraps after four requests (10, 50, 90, D0, 10). The sixth request has sequence 5,
// so bits 01, and length 1498 = 0x5DA, giving 55 DA.
TEST(LoaderLinkTransact, HeadersCarryLengthFlagAndSequence) {
  LinkFixture f;
  f.Open();
  f.loader.onRequest = [](ScriptedChannel& c, const Bytes&) { c.QueueFrame({0x00, 0x00}); };
  uint8_t req[1] = {0x68};
  uint8_t ans[8];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(f.link.Transact(req, 1, ans, 8, 10), 0);
  std::vector<uint8_t> longest(1498, 0x00);
  ASSERT_EQ(f.link.Transact(longest.data(), 1498, ans, 8, 10), 0);
  auto sent = f.SentPayloads();
  ASSERT_EQ(sent.size(), 6u);
  const char* headers[] = {"10 01", "50 01", "90 01", "D0 01", "10 01"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Hex(Bytes(sent[i].begin(), sent[i].begin() + 2)), headers[i]) << i;
  // 1498 body bytes plus the 2-byte header make 1500, the most kMaxRequest allows.
  EXPECT_EQ(sent[5].size(), 1500u) << "1498 bytes go out as a 1500-byte payload";
  EXPECT_EQ(Hex(Bytes(sent[5].begin(), sent[5].begin() + 2)), "55 DA");
}

// 1499 is one more than kMaxRequest. The request is refused before anything is written, and the
// next request still uses sequence 0.
TEST(LoaderLinkTransact, TooLongRequestSendsNothing) {
  LinkFixture f;
  f.Open();
  uint8_t req[1499] = {};
  uint8_t ans[8];
  EXPECT_EQ(f.link.Transact(req, 1499, ans, 8, 10), kRequestTooLong);
  EXPECT_TRUE(f.ch->writes.empty());
  f.loader.onRequest = [](ScriptedChannel& c, const Bytes&) { c.QueueFrame({0x00, 0x00}); };
  uint8_t one[1] = {0x71};
  ASSERT_EQ(f.link.Transact(one, 1, ans, 8, 10), 0);
  auto sent = f.SentPayloads();
  EXPECT_EQ(Hex(Bytes(sent.at(0).begin(), sent.at(0).begin() + 2)), "10 01") << "sequence untouched";
}

// The third request uses sequence 2. Length 1031 = 0x407, so byte 0 is 0x80|0x10|0x04 = 0x94 and
// byte 1 is 0x07.
TEST(LoaderLinkTransact, LongRequestHeaderWithSequenceTwo) {
  LinkFixture f;
  f.Open();
  f.loader.onRequest = [](ScriptedChannel& c, const Bytes&) { c.QueueFrame({0x00, 0x00}); };
  uint8_t req[1031] = {};
  uint8_t ans[8];
  ASSERT_EQ(f.link.Transact(req, 1, ans, 8, 10), 0);
  ASSERT_EQ(f.link.Transact(req, 1, ans, 8, 10), 0);
  ASSERT_EQ(f.link.Transact(req, 1031, ans, 8, 10), 0);
  auto p = f.SentPayloads().at(2);
  EXPECT_EQ(Hex(Bytes(p.begin(), p.begin() + 2)), "94 07");
}

// answers holds one entry per attempt. attempts is how many requests the loader saw, which counts
// retries.
struct AnswerCase {
  const char* name;
  std::vector<Bytes> answers;  // one per attempt; an empty entry means silence
  int maxAnswer;
  int result;
  Bytes body;
  size_t attempts;
};

// The answer's length is its header's low 3 bits of byte 0 plus byte 1. 0x01 0x00 claims 256 bytes
// with none following, so all three attempts fail. A header that claims more than follows costs
// one attempt. An answer longer than maxAnswer fails at once, with no retry.
TEST(LoaderLinkTransact, AnswerChecksAndAttempts) {
  const AnswerCase cases[] = {
      {"plain answer", {{0x00, 0x02, 0x67, 0x00}}, 1500, 2, {0x67, 0x00}, 1},
      {"header only", {{0x00, 0x00}}, 1500, 0, {}, 1},
      {"bits 3-7 of byte 0 ignored", {{0xE8, 0x01, 0x41}}, 1500, 1, {0x41}, 1},
      {"length bits 8-10 used", {Bytes{0x01, 0x00}}, 1500, kNoAnswer, {}, 3},
      {"header says more than follows, then good", {{0x00, 0x02, 0x41}, {0x00, 0x01, 0x41}}, 1500, 1, {0x41}, 2},
      {"empty frame is no answer", {{}, {}, {}}, 1500, kNoAnswer, {}, 3},
      {"one header byte only", {{0x00}, {0x00}, {0x00}}, 1500, kNoAnswer, {}, 3},
      {"answer longer than the caller's buffer", {{0x00, 0x03, 1, 2, 3}}, 2, kAnswerTooLong, {}, 1},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    f.Open();
    size_t calls = 0;
    f.loader.onRequest = [&](ScriptedChannel& ch, const Bytes&) {
      if (calls < c.answers.size()) ch.QueueFrame(c.answers[calls]);
      ++calls;
    };
    uint8_t req[1] = {0x64};
    uint8_t ans[1500];
    // Filling the buffer with 0xEE shows whether a failing Transact copied anything into it.
    std::fill(std::begin(ans), std::end(ans), 0xEE);
    int r = f.link.Transact(req, 1, ans, c.maxAnswer, 10);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(calls, c.attempts) << c.name;
    if (r >= 0) {
      EXPECT_EQ(Bytes(ans, ans + r), c.body) << c.name;
    } else {
      EXPECT_EQ(ans[0], 0xEE) << c.name << ": nothing copied";
    }
  }
}

// With a silent loader, each of the three attempts purges the input and then writes identical
// bytes. A Transact that fails this way leaves the link open.
TEST(LoaderLinkTransact, EveryAttemptPurgesAndResendsTheSameFrame) {
  LinkFixture f;
  f.Open();
  uint8_t req[3] = {0x6B, 0x10, 0x02};
  uint8_t ans[8];
  EXPECT_EQ(f.link.Transact(req, 3, ans, 8, 10), kNoAnswer);
  ASSERT_EQ(f.ch->writes.size(), 3u);
  EXPECT_EQ(f.ch->writes[0].bytes, f.ch->writes[1].bytes);
  EXPECT_EQ(f.ch->writes[1].bytes, f.ch->writes[2].bytes);
  EXPECT_EQ(f.ch->events, (std::vector<std::string>{"purge", "write", "purge", "write", "purge", "write"}));
  EXPECT_TRUE(f.link.IsOpen()) << "a failed Transact leaves the link open";
}

// A write the channel does not complete still uses one of the three attempts, so the request ends
// with kNoAnswer.
TEST(LoaderLinkTransact, FailedSendCostsAnAttempt) {
  LinkFixture f;
  f.Open();
  f.ch->writeLimit = 2;
  uint8_t req[1] = {0x64};
  uint8_t ans[8];
  EXPECT_EQ(f.link.Transact(req, 1, ans, 8, 10), kNoAnswer);
  EXPECT_EQ(f.ch->writes.size(), 3u);
}

// A device that has gone ends the request without another attempt, closes
// the port (the adapter can come back under its name) and names the port;
// the link stays closed until it is opened again.
TEST(LoaderLinkTransact, ADeviceThatGoesEndsTheRequestWithoutRetries) {
  // writes counts the frames that reached the channel before the device disappeared: none when it
  // is gone at the write, one when it goes while the answer is awaited.
  const struct {
    const char* name;
    std::function<void(ScriptedChannel&)> arrange;
    size_t writes;
  } cases[] = {
      {"on the write", [](ScriptedChannel& c) { c.gone = true; }, 0u},
      {"while the answer is awaited",
       [](ScriptedChannel& c) { c.responder = [](ScriptedChannel& ch, const Bytes&) { ch.gone = true; }; }, 1u},
  };
  for (const auto& c : cases) {
    LinkFixture f;
    f.Open();
    c.arrange(*f.ch);
    uint8_t req[1] = {0x64};
    uint8_t ans[8];
    const uint32_t before = f.ch->now;
    EXPECT_EQ(f.link.Transact(req, 1, ans, 8, 10000), kConnectionLost) << c.name;
    EXPECT_EQ(f.ch->writes.size(), c.writes) << c.name;
    // The look for unread answers costs the scripted clock a tick at most.
    EXPECT_LE(f.ch->now - before, 1u) << c.name << ": no time limit waited out";
    EXPECT_FALSE(f.ch->open) << c.name;
    EXPECT_FALSE(f.link.IsOpen()) << c.name;
    EXPECT_TRUE(f.link.Lost()) << c.name;
    EXPECT_EQ(f.link.LostText(), "COM1: the device was removed") << c.name;
    EXPECT_EQ(f.link.Transact(req, 1, ans, 8, 10), kLinkClosed) << c.name;
  }
}

// The device disappears in the pause after the first attention write, so negotiation stops with
// kConnectionLost after that single write. Re-attaching the loader and reopening clears Lost().
TEST(LoaderLinkNegotiation, ADeviceThatGoesInAPauseEndsTheNegotiation) {
  LinkFixture f;
  f.loader.speed = 9600;
  // Gone in the pause after the first attention bytes.
  f.ch->responder = [](ScriptedChannel& c, const Bytes&) { c.gone = true; };
  EXPECT_EQ(f.link.OpenLink("COM1", 115200), kConnectionLost);
  EXPECT_EQ(f.ch->writes.size(), 1u) << "no other speed is probed";
  EXPECT_FALSE(f.ch->open);
  EXPECT_TRUE(f.link.Lost());
  // A new open starts afresh.
  f.ch->gone = false;
  f.loader.Attach(*f.ch);
  f.Open();
  EXPECT_FALSE(f.link.Lost());
}

// A leftover frame already waiting before the request is not taken as its answer; the body
// returned is the loader's 0x42, not the leftover 0x99.
TEST(LoaderLinkTransact, StaleInputIsPurgedBeforeSending) {
  LinkFixture f;
  f.Open();
  f.ch->QueueFrame({0x00, 0x01, 0x99});  // left over from an earlier exchange
  f.loader.onRequest = [](ScriptedChannel& c, const Bytes&) { c.QueueFrame({0x00, 0x01, 0x42}); };
  uint8_t req[1] = {0x64};
  uint8_t ans[8];
  ASSERT_EQ(f.link.Transact(req, 1, ans, 8, 10), 1);
  EXPECT_EQ(ans[0], 0x42);
}

// Worked example for (1, 115200, 10): (1+2+1500)*10000 = 15030000, and 15030000/115200 = 130 with
// integer division; 130+10+200 gives 340. For (1498, 9600, 0): 3000*10000/9600 = 3125, plus 200
// gives 3325.
TEST(LoaderLinkTransact, TimeLimitFormula) {
  struct {
    uint32_t n, speed, extra, limit;
  } cases[] = {{1, 115200, 10, 340}, {1, 9600, 10, 1775}, {5, 9600, 10000, 11769}, {1031, 115200, 1000, 1419}, {1498, 9600, 0, 3325}};
  for (const auto& c : cases) {
    EXPECT_EQ(LoaderLink::AnswerTimeLimit(c.n, c.speed, c.extra), c.limit) << c.n << " " << c.speed;
  }
}

// A silent loader costs three full time limits of 340 ms each at 115200.
TEST(LoaderLinkTransact, WaitsTheTimeLimitPerAttempt) {
  LinkFixture f;
  f.Open(115200);
  uint8_t req[1] = {0x64};
  uint8_t ans[8];
  uint32_t start = f.ch->now;
  EXPECT_EQ(f.link.Transact(req, 1, ans, 8, 10), kNoAnswer);
  EXPECT_GE(f.ch->now - start, 3u * 340u);
}

// CloseLink on a link that was never opened touches nothing, and a second close after an open adds
// no second "close" event.
TEST(LoaderLinkTransact, CloseLinkTwiceIsHarmless) {
  LinkFixture f;
  f.link.CloseLink();
  EXPECT_TRUE(f.ch->events.empty());
  f.Open();
  f.link.CloseLink();
  f.link.CloseLink();
  EXPECT_EQ(f.ch->events, (std::vector<std::string>{"close"}));
}

// The first request's answer echoes header 10, so the link records body 41 for bits 00. An
// identical copy of it, or frames with bits that have no recorded answer yet, are passed over. A
// frame without the flag is taken whatever its bits. A damaged frame ends the attempt.
TEST(LoaderLinkTransact, AnswersToAnEarlierRequestArePassedOver) {
  // The request under test is the second after opening: sequence 1, header 50 01.
  struct Case {
    const char* name;
    std::vector<Bytes> frames;  // queued together in answer to every attempt
    int result;
    Bytes body;
    size_t attempts;
  };
  const Case cases[] = {
      {"duplicate of the previous answer, then the own", {{0x10, 0x01, 0x41}, {0x50, 0x01, 0x42}}, 1, {0x42}, 1},
      {"late answers of older requests first", {{0xD0, 0x01, 0x41}, {0x90, 0x01, 0x41}, {0x50, 0x01, 0x42}}, 1, {0x42}, 1},
      {"only answers of another request", {{0x10, 0x01, 0x41}}, kNoAnswer, {}, 3},
      {"no flag: taken whatever its sequence bits", {{0xC0, 0x01, 0x43}}, 1, {0x43}, 1},
      {"no flag after a stale one", {{0x90, 0x01, 0x41}, {0x00, 0x01, 0x44}}, 1, {0x44}, 1},
      {"stale, then a damaged frame ends the attempt", {{0x10, 0x01, 0x41}, {0x50, 0x05, 0x42}}, kNoAnswer, {}, 3},
  };
  for (const Case& c : cases) {
    LinkFixture f;
    f.Open();
    uint8_t req[1] = {0x64};
    uint8_t ans[16];
    f.loader.onRequest = [](ScriptedChannel& ch, const Bytes& p) { ch.QueueFrame({p[0], 0x01, 0x41}); };
    ASSERT_EQ(f.link.Transact(req, 1, ans, 16, 10), 1) << c.name;
    size_t calls = 0;
    f.loader.onRequest = [&](ScriptedChannel& ch, const Bytes& p) {
      EXPECT_EQ(p[0], 0x50) << c.name;
      for (const Bytes& frame : c.frames) ch.QueueFrame(frame);
      ++calls;
    };
    std::fill(std::begin(ans), std::end(ans), 0xEE);
    const int r = f.link.Transact(req, 1, ans, 16, 10);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(calls, c.attempts) << c.name;
    if (r >= 0) {
      EXPECT_EQ(Bytes(ans, ans + r), c.body) << c.name;
    }
  }
}

// The sequence bits repeat every four requests: request 4 (sequence 4)
// carries the bits of request 0. Before it, the first four requests are
// answered with "A" followed by their sequence number.
TEST(LoaderLinkTransact, TwoDifferentAnswersToOneRequestAreASignOfAnUncleanLine) {
  struct Case {
    const char* name;
    // Runs request 4 on the fixture; returns what Transact returned.
    std::function<int(LinkFixture&, uint8_t* ans)> run;
    int result;
  };
  const uint8_t req[1] = {0x68};
  // Masking the request's first header byte with 0xD0 keeps its sequence bits and flag and drops
  // its length bits. The answer echoes the request's bits and carries one body byte.
  auto answerWith = [](uint8_t body) {
    return [body](ScriptedChannel& ch, const Bytes& p) { ch.QueueFrame({static_cast<uint8_t>(p[0] & 0xD0), 0x01, body}); };
  };
  const Case cases[] = {
      {"a different answer with request 0's bits, unread before request 4 goes out",
       [&](LinkFixture& f, uint8_t* ans) {
         // Bits 00 already have the taken answer A0 from request 0. The unread 99 contradicts it,
         // so the link returns kLineNotClean before sending anything.
         f.ch->QueueFrame({0x10, 0x01, 0x99});
         f.loader.onRequest = answerWith(0x44);
         return f.link.Transact(req, 1, ans, 16, 10);
       },
       kLineNotClean},
      {"an identical copy of request 0's answer, unread before request 4",
       [&](LinkFixture& f, uint8_t* ans) {
         f.ch->QueueFrame({0x10, 0x01, 0xA0});
         f.loader.onRequest = answerWith(0x44);
         return f.link.Transact(req, 1, ans, 16, 10);
       },
       1},
      {"a different answer with request 1's bits, arriving while request 4 waits",
       [&](LinkFixture& f, uint8_t* ans) {
         f.loader.onRequest = [](ScriptedChannel& ch, const Bytes& p) {
           // 50 01 98 has request 1's bits but differs from request 1's A1, so it is a sign even
           // though it arrives while request 4 is waiting.
           ch.QueueFrame({0x50, 0x01, 0x98});
           ch.QueueFrame({static_cast<uint8_t>(p[0] & 0xD0), 0x01, 0x44});
         };
         return f.link.Transact(req, 1, ans, 16, 10);
       },
       kLineNotClean},
      {"an identical copy with request 1's bits while request 4 waits",
       [&](LinkFixture& f, uint8_t* ans) {
         f.loader.onRequest = [](ScriptedChannel& ch, const Bytes& p) {
           ch.QueueFrame({0x50, 0x01, 0xA1});
           ch.QueueFrame({static_cast<uint8_t>(p[0] & 0xD0), 0x01, 0x44});
         };
         return f.link.Transact(req, 1, ans, 16, 10);
       },
       1},
      {"the first attempt's late answer differs from the one the second attempt takes",
       [&](LinkFixture& f, uint8_t* ans) {
         int attempt = 0;
         f.loader.onRequest = [&attempt](ScriptedChannel& ch, const Bytes& p) {
           const uint8_t bits = static_cast<uint8_t>(p[0] & 0xD0);
           if (++attempt == 1) {
             // The timeout error makes the first attempt fail. The 45 answer queued behind it is
             // found unread before the second attempt and kept as pending. The second attempt then
             // takes 46, which differs from it.
             ch.QueueError(kByteTimeout);  // too late for the first attempt,
             ch.QueueFrame({bits, 0x01, 0x45});  // found before the second goes out
           } else {
             ch.QueueFrame({bits, 0x01, 0x46});
           }
         };
         return f.link.Transact(req, 1, ans, 16, 10);
       },
       kLineNotClean},
      {"the first attempt's late answer equals the second's",
       [&](LinkFixture& f, uint8_t* ans) {
         int attempt = 0;
         f.loader.onRequest = [&attempt](ScriptedChannel& ch, const Bytes& p) {
           const uint8_t bits = static_cast<uint8_t>(p[0] & 0xD0);
           if (++attempt == 1) ch.QueueError(kByteTimeout);
           ch.QueueFrame({bits, 0x01, 0x45});
         };
         return f.link.Transact(req, 1, ans, 16, 10);
       },
       1},
  };
  for (const Case& c : cases) {
    LinkFixture f;
    f.Open();
    uint8_t ans[16];
    // Primes the link: requests 0 to 3 take the bodies A0 to A3, one for each value of the
    // sequence bits.
    for (uint8_t i = 0; i < 4; ++i) {
      f.loader.onRequest = answerWith(static_cast<uint8_t>(0xA0 + i));
      ASSERT_EQ(f.link.Transact(req, 1, ans, 16, 10), 1) << c.name;
    }
    const size_t writesBefore = f.ch->writes.size();
    EXPECT_EQ(c.run(f, ans), c.result) << c.name;
    // When the sign comes from unread frames, it must stop the request before any write.
    if (c.result == kLineNotClean && std::string(c.name).find("unread before") != std::string::npos) {
      EXPECT_EQ(f.ch->writes.size(), writesBefore) << c.name << ": nothing is sent after the sign";
    }
    // The link starts afresh: one sign fails one request, not the next.
    f.loader.onRequest = answerWith(0x55);
    EXPECT_EQ(f.link.Transact(req, 1, ans, 16, 10), 1) << c.name;
    f.loader.onRequest = answerWith(0x56);
    EXPECT_EQ(f.link.Transact(req, 1, ans, 16, 10), 1) << c.name;
  }
}

// StaleLine advances the clock 100 ms and injects a frame with bits 10 whenever no injected bytes
// are pending and the read may wait at least 100 ms. pending counts the injected bytes not yet
// read, and a purge resets it. Each attempt must still end near its 340 ms limit, at most 100 ms
// over.
TEST(LoaderLinkTransact, StaleAnswersCannotStretchAnAttempt) {
  // Once switched on, an answer of another request arrives every 100 ms, for ever.
  struct StaleLine : ScriptedChannel {
    bool on = false;
    size_t pending = 0;
    ResultCode ReadByte(uint32_t limit, uint8_t& b) override {
      if (on && pending == 0 && limit >= 100) {
        now += 100;
        const Bytes wire = Frame({0x90, 0x01, 0x41});
        pending = wire.size();
        QueueBytes(wire);
      }
      const ResultCode r = ScriptedChannel::ReadByte(limit, b);
      if (r == kOk && pending > 0) --pending;
      return r;
    }
    void PurgeReceive() override {
      ScriptedChannel::PurgeReceive();
      pending = 0;
    }
  };
  auto* ch = new StaleLine;
  LoaderLink link{std::unique_ptr<SerialChannel>(ch)};
  FakeLoader loader;
  loader.speed = 115200;
  loader.Attach(*ch);
  ASSERT_EQ(link.OpenLink("COM1", 115200), kOk);
  ch->on = true;
  uint8_t req[1] = {0x64};
  uint8_t ans[8];
  const uint32_t start = ch->now;
  EXPECT_EQ(link.Transact(req, 1, ans, 8, 10), kNoAnswer);
  const uint32_t spent = ch->now - start;
  EXPECT_GE(spent, 3u * 340u);
  EXPECT_LE(spent, 3u * (340u + 100u)) << "each attempt ends at its own time limit";
}

// A pending stop makes Transact return kInterrupted before any write and without using a sequence
// number. Inside the HandBackScope the request goes through; after it, the stop blocks again.
// OpenLink with the stop pending does not even open the port.
TEST(LoaderLinkInterrupt, NothingNewStartsAfterAStopRequest) {
  LinkFixture f;
  f.Open();
  f.loader.onRequest = [](ScriptedChannel& ch, const Bytes& p) { ch.QueueFrame({p[0], 0x01, 0x41}); };
  uint8_t req[1] = {0x64};
  uint8_t ans[8];
  f.stop.Request();
  EXPECT_EQ(f.link.Transact(req, 1, ans, 8, 10), kInterrupted);
  EXPECT_TRUE(f.ch->writes.empty()) << "nothing sent";
  {
    HandBackScope handBack(f.stop);
    EXPECT_EQ(f.link.Transact(req, 1, ans, 8, 10), 1) << "handing the box back still reaches it";
  }
  ASSERT_EQ(f.SentPayloads().size(), 1u);
  EXPECT_EQ(f.SentPayloads()[0][0], 0x10) << "the refused request used no sequence number";
  EXPECT_EQ(f.link.Transact(req, 1, ans, 8, 10), kInterrupted);

  f.link.CloseLink();
  f.ch->events.clear();
  EXPECT_EQ(f.link.OpenLink("COM1", 115200), kInterrupted);
  EXPECT_TRUE(f.ch->events.empty()) << "the port is not even opened";
}

// The stop arrives after the first write. That attempt still waits its full 340 ms, but no second
// attempt is written.
TEST(LoaderLinkInterrupt, ARequestOnTheWireHasItsTimeThenNoRetry) {
  LinkFixture f;
  f.Open(115200);
  f.loader.onRequest = [&f](ScriptedChannel&, const Bytes&) { f.stop.Request(); };  // and no answer
  uint8_t req[1] = {0x64};
  uint8_t ans[8];
  const uint32_t start = f.ch->now;
  EXPECT_EQ(f.link.Transact(req, 1, ans, 8, 10), kInterrupted);
  EXPECT_EQ(f.ch->writes.size(), 1u);
  EXPECT_GE(f.ch->now - start, 340u) << "the attempt on the wire waited its whole limit";
}

// The request a stop cut short may still be answered; its answer, found
// before a later request with the same bits, is no sign of an unclean line.
TEST(LoaderLinkInterrupt, TheLateAnswerOfAStoppedRequestIsNoSign) {
  // Request 4 (bits 00) is stopped after being written. The frame 10 01 77 then differs from
  // request 0's A0, yet the next request must still succeed, because that frame is request 4's own
  // late answer.
  LinkFixture f;
  f.Open(115200);
  uint8_t req[1] = {0x64};
  uint8_t ans[8];
  auto answerWith = [](uint8_t body) {
    return [body](ScriptedChannel& ch, const Bytes& p) { ch.QueueFrame({static_cast<uint8_t>(p[0] & 0xD0), 0x01, body}); };
  };
  for (uint8_t i = 0; i < 4; ++i) {
    f.loader.onRequest = answerWith(static_cast<uint8_t>(0xA0 + i));
    ASSERT_EQ(f.link.Transact(req, 1, ans, 8, 10), 1);
  }
  f.loader.onRequest = [&f](ScriptedChannel&, const Bytes&) { f.stop.Request(); };  // answered too late
  ASSERT_EQ(f.link.Transact(req, 1, ans, 8, 10), kInterrupted);
  f.stop.Clear();
  f.ch->QueueFrame({0x10, 0x01, 0x77});  // request 4's own late answer, unlike request 0's
  f.loader.onRequest = answerWith(0x55);
  EXPECT_EQ(f.link.Transact(req, 1, ans, 8, 10), 1);
}

// Hellos are counted as writes that unframe to three bytes. The stop is raised during the second
// probe, so negotiation ends after it with kInterrupted and closes the port.
TEST(LoaderLinkInterrupt, NegotiationStopsBetweenProbes) {
  LinkFixture f;
  f.loader.speed = 38400;
  int probes = 0;
  f.ch->responder = [&](ScriptedChannel& ch, const Bytes& wire) {
    if (Unframe(wire).size() == 3 && ++probes == 2) f.stop.Request();
    f.loader.Answer(ch, wire);
  };
  EXPECT_EQ(f.link.OpenLink("COM1", 115200), kInterrupted);
  EXPECT_EQ(probes, 2);
  EXPECT_FALSE(f.link.IsOpen());
  EXPECT_EQ(f.ch->events.back(), "close") << "the port is released";
}

// A signal handler sets one flag for every session of the process; each
// link stops on it as on its own request, and clearing a session's own
// request does not undo it.
TEST(LoaderLinkInterrupt, AnOutsideFlagStopsEveryLinkThatReadsIt) {
  // first and second read the shared flag. Clearing first's own stop does not undo the flag. apart
  // has no flag, so its request goes through.
  std::atomic<bool> signalled{false};
  LinkFixture first(&signalled), second(&signalled), apart;
  for (LinkFixture* f : {&first, &second, &apart}) {
    f->Open();
    f->loader.onRequest = [](ScriptedChannel& ch, const Bytes& p) { ch.QueueFrame({p[0], 0x01, 0x41}); };
  }
  uint8_t req[1] = {0x64};
  uint8_t ans[8];
  signalled = true;
  first.stop.Clear();
  EXPECT_EQ(first.link.Transact(req, 1, ans, 8, 10), kInterrupted);
  EXPECT_EQ(second.link.Transact(req, 1, ans, 8, 10), kInterrupted);
  EXPECT_EQ(apart.link.Transact(req, 1, ans, 8, 10), 1) << "a session not given the flag goes on";
  EXPECT_TRUE(first.ch->writes.empty());
  EXPECT_TRUE(second.ch->writes.empty());
}

}  // namespace
}  // namespace zev
