// The tool's link through the real serial channel against zev5-sim on a
// pseudo-terminal: speed changes on a real port, the port released after a
// failed negotiation, the wire's faults in real time, and a box that
// vanishes. The negotiation itself is tried on the in-process box
// (link/loader_link_sim_test.cpp).

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "link/loader_link.h"
#include "tests/support/link_recorder.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {
using testing::Bytes;
using testing::Hex;
using testing::SimProcess;

using Recorder = testing::LinkRecorder;

// Session owns one simulator process, a LoaderLink on the system serial channel and a recorder of
// what that link sends. The trace sink is set in the constructor body, once all three exist, so
// OpenLink's negotiation is already recorded.
struct Session {
  explicit Session(const std::vector<std::string>& simArgs) : sim(simArgs), link(MakeSystemSerialChannel()) {
    link.SetTraceSink(&trace);
  }
  // The destructor body runs before any member is destroyed, so the port is closed while the
  // simulator still owns its terminal.
  ~Session() { link.CloseLink(); }
  SimProcess sim;
  LoaderLink link;
  Recorder trace;

  // The status probe: a one-byte request every simulated box answers.
  int Probe() {
    const uint8_t request[1] = {0x72};
    uint8_t answer[1500];
    // Callers treat a result above zero as an answer and compare anything else with result codes
    // such as kNoAnswer, kConnectionLost or kLinkClosed.
    return link.Transact(request, 1, answer, sizeof answer, 10);
  }
};

// A fresh channel that opens proves the link under test did not keep the port after its failed
// OpenLink.
bool PortCanBeOpened(const std::string& path) {
  auto channel = MakeSystemSerialChannel();
  if (channel->OpenChannel(path) != kOk) return false;
  channel->CloseChannel();
  return true;
}

TEST(LinkEndToEnd, LoaderAt19200With115200Requested) {
  Session s({"--speed", "19200"});
  ASSERT_TRUE(s.sim.Started());
  ASSERT_EQ(s.link.OpenLink(s.sim.Port(), 115200), kOk);
  // The recorder lists each speed at which attention was tried: the requested 115200 first, then
  // 9600, then 19200, where the simulated loader listens.
  EXPECT_EQ(s.trace.AttentionSpeeds(), (std::vector<uint32_t>{115200, 9600, 19200}));
  auto sent = s.trace.Sent();
  ASSERT_GE(sent.size(), 2u);
  // The last two frames sent are pinned byte for byte. LineSpeed then reports the requested
  // 115200, not the loader's starting 19200.
  EXPECT_EQ(sent[sent.size() - 2], "00 05 03 00 01 C2 00");
  EXPECT_EQ(sent.back(), "00 01 01");
  EXPECT_EQ(s.link.LineSpeed(), 115200u);
  EXPECT_GT(s.Probe(), 0) << "transactions run at the agreed speed";
}

struct OpenFailure {
  const char* name;
  std::vector<std::string> simArgs;
  ResultCode result;
};

TEST(LinkEndToEnd, FailedNegotiationClosesThePort) {
  const OpenFailure cases[] = {
      {"agreed speed refused by the port", {"--speed", "9600", "--agree", "12345"}, kSpeedNotConfirmed},
      {"silent loader", {"--silent"}, kNoAnswer},
      {"speed request unanswered", {"--speed", "9600", "--refuse-speed"}, kPortError},
  };
  // Each case gets its own simulator and link, so one case's port state cannot leak into the next.
  for (const auto& c : cases) {
    Session s(c.simArgs);
    ASSERT_TRUE(s.sim.Started()) << c.name;
    EXPECT_EQ(s.link.OpenLink(s.sim.Port(), 115200), c.result) << c.name;
    EXPECT_FALSE(s.link.IsOpen()) << c.name;
    EXPECT_TRUE(PortCanBeOpened(s.sim.Port())) << c.name << ": the port was released";
  }
}

TEST(LinkEndToEnd, PortThatDoesNotExist) {
  LoaderLink link(MakeSystemSerialChannel());
  EXPECT_EQ(link.OpenLink("/dev/zev-no-such-port", 115200), kPortError);
  EXPECT_FALSE(link.IsOpen());
}

struct FaultCase {
  const char* name;
  std::vector<std::string> simArgs;
  bool recovers;
};

TEST(LinkEndToEnd, WireFaultsCostAttemptsNotTheAnswer) {
  const FaultCase cases[] = {
      {"check byte corrupted once", {"--corrupt-check", "1"}, true},
      {"check byte corrupted twice", {"--corrupt-check", "1,2"}, true},
      {"check byte corrupted three times", {"--corrupt-check", "1,2,3"}, false},
      {"payload bit flipped once", {"--corrupt-bit", "1"}, true},
      {"answer dropped twice", {"--drop", "1,2"}, true},
      {"answer dropped three times", {"--drop", "1,2,3"}, false},
      {"noise before the frame", {"--noise", "1"}, true},
      {"gap inside the frame longer than the limit", {"--gap", "1:800"}, true},
      {"duplicated answer", {"--duplicate", "1"}, true},
      {"late answer, within the limit", {"--delay", "1:150"}, true},
  };
  // "--speed 115200" comes first, so opening needs no speed change and only the faulted probe is
  // measured.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--speed", "115200"};
    args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
    Session s(args);
    ASSERT_TRUE(s.sim.Started()) << c.name;
    ASSERT_EQ(s.link.OpenLink(s.sim.Port(), 115200), kOk) << c.name;
    int r = s.Probe();
    // Faulting answers 1 and 2 still recovers, while faulting answers 1, 2 and 3 ends in
    // kNoAnswer: three spoiled answers use up the link's attempts.
    if (c.recovers) {
      EXPECT_GT(r, 0) << c.name;
    } else {
      EXPECT_EQ(r, kNoAnswer) << c.name;
    }
    // The second probe must always succeed, showing that no fault leaves stale bytes for the next
    // transaction.
    EXPECT_GT(s.Probe(), 0) << c.name << ": the next transaction is clean";
  }
}

TEST(LinkEndToEnd, BoxWhosePortGoesEndsTheTransactionAndLetsThePortGo) {
  Session s({"--speed", "115200"});
  ASSERT_TRUE(s.sim.Started());
  ASSERT_EQ(s.link.OpenLink(s.sim.Port(), 115200), kOk);
  // Killing the simulator takes its pseudo-terminal away. The first probe reports kConnectionLost
  // and closes the link, and any later probe gets kLinkClosed without touching the port.
  s.sim.Kill();
  EXPECT_EQ(s.Probe(), kConnectionLost);
  EXPECT_FALSE(s.link.IsOpen()) << "nothing more is tried on a port that has gone";
  EXPECT_TRUE(s.link.Lost());
  EXPECT_EQ(s.link.LostText().rfind(s.sim.Port() + ": the device was removed", 0), 0u) << s.link.LostText();
  EXPECT_EQ(s.Probe(), kLinkClosed);
}

}  // namespace
}  // namespace zev
