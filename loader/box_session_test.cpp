// Sessions share nothing: two of them, each on its own simulated box, run
// the whole command set at once in two threads and each box ends up with
// exactly its own work. Built also with ThreadSanitizer, which fails the
// run on any data race between them.

#include "loader/box_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "loader/target_identity.h"
#include "tests/support/sim_channel.h"

namespace zev {
namespace {

using testing::SimChannel;

constexpr uint32_t kSector = 0x1080000;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
  return b;
}

std::string Fuses(int row, uint8_t seed) {
  std::string f(kLogicRowFuses, '1');
  for (size_t i = 0; i < f.size(); ++i) f[i] = ((i + static_cast<size_t>(row) + seed) % 3 == 0) ? '0' : '1';
  return f;
}

// What one thread does with its box; the first failure, in words, or "".
std::string Work(BoxSession& session, const std::string& serial, uint8_t seed) {
  if (ResultCode r = session.Link().OpenLink("COM1", 115200); r != kOk) return "open " + std::to_string(r);
  TargetIdentity identity;
  if (ResultCode r = ReadTargetIdentity(session.Commands(), identity); r != kOk) return "identify " + std::to_string(r);
  if (identity.serialNumber != serial) return "identified " + identity.serialNumber;
  LoaderCommands& c = session.Commands();
  if (c.EraseSector(kSector) != kOk) return "erase";
  for (uint32_t block = 0; block < 16; ++block) {
    const std::vector<uint8_t> data = Pattern(1024, static_cast<uint8_t>(seed + block));
    if (c.ProgramMemory(kSector + block * 1024, 1024, data.data()) != kOk) return "program";
    std::vector<uint8_t> back(1024);
    if (c.ReadMemory(kSector + block * 1024, 1024, back.data()) != kOk) return "read";
    if (back != data) return "read back differs at block " + std::to_string(block);
  }
  if (c.SetIspMode(1) != kOk) return "isp";
  for (int row = 0; row < 8; ++row) {
    if (c.ProgramLogicRow(static_cast<uint8_t>(row), Fuses(row, seed)) != kOk) return "row";
    std::string programmed, erased;
    if (c.ReadLogicRow(static_cast<uint8_t>(row), programmed, erased) != kOk) return "read row";
    if (programmed != Fuses(row, seed)) return "row differs";
  }
  if (c.SetIspMode(0) != kOk) return "leave isp";
  HandBackScope handBack(session.Stop());
  if (c.StartFirmware() != kOk) return "start firmware";
  session.Link().CloseLink();
  return "";
}

TEST(BoxSessions, TwoSessionsOnTwoBoxesRunAtOnceAndShareNothing) {
  SimChannel first({"--speed", "115200", "--serial", "11111111"});
  SimChannel second({"--speed", "115200", "--serial", "22222222"});
  ASSERT_TRUE(first.Started() && second.Started());
  BoxSession a(first), b(second);
  std::string failA, failB;
  std::thread ta([&] { failA = Work(a, "11111111", 1); });
  std::thread tb([&] { failB = Work(b, "22222222", 2); });
  ta.join();
  tb.join();
  EXPECT_EQ(failA, "");
  EXPECT_EQ(failB, "");
  EXPECT_EQ(first.Box().FlashByte(kSector + 5), Pattern(1024, 1)[5]);
  EXPECT_EQ(second.Box().FlashByte(kSector + 5), Pattern(1024, 2)[5]);
  EXPECT_EQ(first.Box().Row(3), Fuses(3, 1));
  EXPECT_EQ(second.Box().Row(3), Fuses(3, 2));
  EXPECT_EQ(a.Commands().ChangesSent(), b.Commands().ChangesSent());
  EXPECT_GT(a.Commands().ChangesSent(), 0u);
}

// A stop asked of one session, from another thread, ends that session's
// work at its next request and leaves the other one alone.
TEST(BoxSessions, AStopReachesOnlyItsOwnSession) {
  SimChannel first({"--speed", "115200"}), second({"--speed", "115200"});
  BoxSession a(first), b(second);
  ASSERT_EQ(a.Link().OpenLink("COM1", 115200), kOk);
  ASSERT_EQ(b.Link().OpenLink("COM1", 115200), kOk);
  std::thread stopper([&] { a.Stop().Request(); });
  stopper.join();
  EXPECT_EQ(a.Commands().EraseSector(kSector), kInterrupted);
  EXPECT_EQ(b.Commands().EraseSector(kSector), kOk);
  {
    HandBackScope handBack(a.Stop());
    EXPECT_EQ(a.Commands().StartFirmware(), kOk) << "handing the box back still reaches it";
  }
}

// A session starts closed: nothing reaches a box before Connect opens it.
TEST(BoxSessions, ANewSessionIsClosed) {
  SimChannel box({"--speed", "115200"});
  BoxSession session(box);
  uint8_t identifier = 0x55;
  EXPECT_EQ(session.Commands().ReadLogicDeviceId(identifier), kLinkClosed);
  EXPECT_EQ(identifier, 0x55);
  EXPECT_EQ(session.Commands().StartFirmware(), kLinkClosed);
  EXPECT_TRUE(box.opened.empty());
}

}  // namespace
}  // namespace zev
