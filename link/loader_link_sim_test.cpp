// The link's negotiation with the simulator's loader, in-process: its device
// model and loader behind an in-memory channel, which reads bytes sent at a
// speed other than the loader's as garbage, as the loader's UART would.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "link/loader_link.h"
#include "tests/support/link_recorder.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_channel.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::SimChannel;

using Recorder = testing::LinkRecorder;

// A link of its own on the simulated box, traced.
struct Session {
  explicit Session(const std::vector<std::string>& simArgs) {
    auto channel = std::make_unique<SimChannel>(simArgs);
    sim = channel.get();
    link = std::make_unique<LoaderLink>(std::move(channel));
    link->SetTraceSink(&trace);
  }
  ~Session() { link->CloseLink(); }

  // The status probe: a one-byte request every simulated box answers.
  int Probe() {
    const uint8_t request[1] = {0x72};
    uint8_t answer[1500];
    return link->Transact(request, 1, answer, sizeof answer, 10);
  }

  SimChannel* sim = nullptr;
  std::unique_ptr<LoaderLink> link;
  Recorder trace;
};

TEST(LinkOnSim, LoaderAlreadyAtTheRequestedSpeed) {
  Session s({"--speed", "115200"});
  ASSERT_TRUE(s.sim->Started()) << s.sim->Error();
  ASSERT_EQ(s.link->OpenLink("COM1", 115200), kOk);
  EXPECT_EQ(s.link->LineSpeed(), 115200u);
  EXPECT_EQ(s.trace.AttentionSpeeds(), (std::vector<uint32_t>{115200}));
  EXPECT_EQ(s.trace.Sent(), (std::vector<std::string>{"00 01 01"})) << "one Hello, no Speed request";
  EXPECT_GT(s.Probe(), 0);
}

TEST(LinkOnSim, LoaderAgreesAnotherSpeed) {
  Session s({"--speed", "9600", "--agree", "38400"});
  ASSERT_TRUE(s.sim->Started()) << s.sim->Error();
  ASSERT_EQ(s.link->OpenLink("COM1", 115200), kOk);
  EXPECT_EQ(s.link->LineSpeed(), 38400u);
  EXPECT_EQ(s.sim->LoaderSpeed(), 38400u);
  EXPECT_GT(s.Probe(), 0);
}

TEST(LinkOnSim, AttentionBytesBeforeHello) {
  Session s({"--speed", "57600", "--attention-first"});
  ASSERT_TRUE(s.sim->Started()) << s.sim->Error();
  EXPECT_EQ(s.link->OpenLink("COM1", 57600), kOk);
}

}  // namespace
}  // namespace zev
