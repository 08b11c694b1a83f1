// The loader commands through the real serial channel against zev5-sim on a
// pseudo-terminal, where the wire or the process matters: a negotiated speed
// set on a real port, the loader process that ends with StartFirmware, and
// flash kept in the simulator's state file. The commands themselves are tried
// on the in-process box (loader/loader_sim_test.cpp).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/loader_link.h"
#include "loader/loader_commands.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::SimProcess;
using testing::TempDir;

constexpr uint32_t kSectorA = 0x1080000;  // a firmware-free sector of the simulated box

// One simulated box with its own link and command buffers.
struct Box {
  explicit Box(const std::vector<std::string>& args) : sim(args), link(MakeSystemSerialChannel()), commands(link) {}
  ~Box() { link.CloseLink(); }

  ResultCode Open(uint32_t speed = 115200) {
    if (!sim.Started()) return kPortError;
    return link.OpenLink(sim.Port(), speed);
  }

  SimProcess sim;
  LoaderLink link;
  LoaderCommands commands;
};

// True once the process has ended on its own; it is left for SimProcess to reap.
bool EndsWithin(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed);
  return b;
}

TEST(LoaderEndToEnd, LargestBlocksAtANegotiatedSpeed) {
  // The loader starts at 9600; the port is moved to 57600 and carries the
  // longest requests and answers there.
  Box box({"--speed", "9600"});
  ASSERT_EQ(box.Open(57600), kOk) << box.sim.ErrorOutput();
  EXPECT_EQ(box.link.LineSpeed(), 57600u);
  ASSERT_EQ(box.commands.EraseSector(kSectorA), kOk);
  const Bytes big = Pattern(kMaxProgramLength, 7);
  ASSERT_EQ(box.commands.ProgramMemory(kSectorA, kMaxProgramLength, big.data()), kOk);
  Bytes read(kMaxProgramLength);
  ASSERT_EQ(box.commands.ReadMemory(kSectorA, kMaxProgramLength, read.data()), kOk);
  EXPECT_EQ(Hex(read), Hex(big));
}

TEST(LoaderEndToEnd, FlashSurvivesInTheStateFile) {
  TempDir dir;
  const std::string state = dir.File("box.state");
  Bytes data = Pattern(200, 5);
  {
    Box box({"--speed", "115200", "--state", state});
    ASSERT_EQ(box.Open(), kOk) << box.sim.ErrorOutput();
    ASSERT_EQ(box.commands.EraseSector(kSectorA), kOk);
    ASSERT_EQ(box.commands.ProgramMemory(kSectorA + 0x100, 200, data.data()), kOk);
    box.link.CloseLink();
    EXPECT_EQ(box.sim.Stop(), 0);
  }
  Box again({"--speed", "115200", "--state", state});
  ASSERT_EQ(again.Open(), kOk) << again.sim.ErrorOutput();
  Bytes read(200);
  ASSERT_EQ(again.commands.ReadMemory(kSectorA + 0x100, 200, read.data()), kOk);
  EXPECT_EQ(Hex(read), Hex(data));
}

TEST(LoaderEndToEnd, StartFirmwareEndsTheLoaderProcess) {
  Box box({"--speed", "115200", "--exit-on-start"});
  ASSERT_EQ(box.Open(), kOk) << box.sim.ErrorOutput();
  // The answer is read before the loader's end takes the terminal away.
  ASSERT_EQ(box.commands.StartFirmware(), kOk);
  ASSERT_TRUE(EndsWithin(box.sim.Pid(), std::chrono::seconds(10)));
  // Its terminal went with it: the link says so instead of waiting for an answer.
  EXPECT_EQ(box.commands.QueryLoaderStatus(), kConnectionLost);
  EXPECT_FALSE(box.link.IsOpen());
  EXPECT_EQ(box.sim.Stop(), 0);
}

}  // namespace
}  // namespace zev
