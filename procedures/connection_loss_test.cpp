// An adapter pulled out in any phase of any command: the command ends at
// that moment of the simulated box's clock, as a lost connection that names
// the device, with one notice that says so, and nothing more is sent.

#include "procedures/connection_loss.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "firmware/flash_layout.h"
#include "firmware/maintenance_files.h"
#include "procedures/box_procedures.h"
#include "procedures/event_texts.h"
#include "procedures/flash_procedures.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_box.h"
#include "tests/support/sim_process.h"

namespace zev::testing {
namespace {

constexpr const char* kLost = "SIM: the device was removed";

// When the adapter goes: at the first request written once the loader has
// taken `count` requests with `code` (0: from the start), `delayMs` later on
// the box's clock: 0 makes that write fail, more makes the wait for its
// answer (or a pause) end in the loss.
struct Pull {
  char code = 0;
  int count = 0;
  uint32_t delayMs = 0;
};

void Arm(SimBox& box, const Pull& pull, uint64_t& pulledAt) {
  if (pull.code == 0) {
    pulledAt = box.sim.ElapsedMs() + pull.delayMs;
    box.sim.VanishAt(pulledAt);
    return;
  }
  box.sim.onWrite = [pull, &pulledAt](SimChannel& sim) {
    if (sim.RequestsWithCode(static_cast<uint8_t>(pull.code)) < pull.count) return false;
    pulledAt = sim.ElapsedMs() + pull.delayMs;
    sim.VanishAt(pulledAt);
    return true;
  };
}

class ConnectionLoss : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(files.File("ZVFWIMG5.102"), ImageText(ImageRecords(4)));
    WriteFile(files.File("ZVLOGIC0.008"), JedecText(LogicRows(6)));
  }

  TempDir files;
};

TEST_F(ConnectionLoss, EveryPhaseEndsAtTheMomentTheAdapterGoes) {
  using Command = std::function<Outcome(SimBox&, BoxObserver&, TempDir&)>;
  const Command connect = [](SimBox& box, BoxObserver& seen, TempDir&) {
    box.link.CloseLink();
    TargetIdentity identity;
    return ConnectBox(box.session, {"COM1", 115200, 3}, identity, seen);
  };
  const Command current = [](SimBox& box, BoxObserver& seen, TempDir&) {
    TargetIdentity identity;
    return ReadCurrentVersions(box.session, identity, seen);
  };
  const Command update = [this](SimBox& box, BoxObserver& seen, TempDir&) {
    TargetIdentity identity;
    identity.firmwareVersion = 101;
    identity.logicVersion = 7;
    identity.serialNumber = "12345678";
    return UpdateBox(box.session, {.filesDirectory = files.Path(), .newestFirmware = 102, .newestLogic = 8}, identity, seen);
  };
  const Command logicOnly = [this](SimBox& box, BoxObserver& seen, TempDir&) {
    TargetIdentity identity;
    identity.firmwareVersion = 102;
    identity.logicVersion = 7;
    identity.serialNumber = "12345678";
    return UpdateBox(box.session, {.filesDirectory = files.Path(), .newestFirmware = 102, .newestLogic = 8}, identity, seen);
  };
  const Command erase = [](SimBox& box, BoxObserver& seen, TempDir&) {
    TargetIdentity identity;
    return EraseBox(box.session, identity, seen);
  };
  const Command transmit = [](SimBox& box, BoxObserver& seen, TempDir&) {
    return TransmitSetup(box.session, {"10.0.0.2", "255.255.255.0", "10.0.0.1", "10.0.0.9", ""}, seen);
  };
  const Command verify = [this](SimBox& box, BoxObserver& seen, TempDir&) { return VerifyBox(box.session, FindMaintenanceFiles(files.Path()), seen); };
  const Command backup = [](SimBox& box, BoxObserver& seen, TempDir& dir) {
    return BackupBox(box.session, dir.File("box.s19"), {"test", "1.0", "12345678", "2026-12-13T00:00:00Z"}, seen);
  };
  const Command restore = [](SimBox& box, BoxObserver& seen, TempDir& dir) {
    RestoreInput input{dir.File("box.s19"), "12345678", false, [](const std::string&) { return true; }};
    return RestoreBox(box.session, input, seen);
  };

  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    Command run;
    Pull pull;
    Step during;
    // The command's own notice, which the loss is told below; "" when the
    // command shows none and the loss comes as a notice of its own.
    std::string notice;
    // Restore needs a backup of the box first.
    bool restores = false;
  };
  const Case cases[] = {
      {"connect: in the pause after the attention bytes", {}, connect, {0, 0, 100}, Step::kNegotiation,
       "Cannot connect to ZEV loader!"},
      {"connect: reading the versions", {}, connect, {'r', 1, 0}, Step::kIdentify, "Cannot connect to ZEV loader!"},
      {"current: in the second the busy loader is given", {"--busy", "1"}, current, {0, 0, 100}, Step::kIdentify,
       "Communication with ZEV failed!"},
      {"current: asking for the versions", {}, current, {'r', 1, 0}, Step::kIdentify,
       "Communication with ZEV failed!"},
      {"update: waiting for a sector to be erased", {"--work-ms", "g:2000"}, update, {0, 0, 500},
       Step::kFirmwareErase, "Firmware update failed!"},
      {"update: sending a record", {}, update, {'h', 2, 0}, Step::kFirmwareProgram, "Firmware update failed!"},
      {"update: waiting for a record to be programmed", {"--work-ms", "h:2000"}, update, {0, 0, 500},
       Step::kFirmwareProgram, "Firmware update failed!"},
      {"update: programming a logic row", {"--work-ms", "l:2000"}, logicOnly, {0, 0, 500}, Step::kLogicProgram,
       "Communication with ZEV failed!"},
      {"erase: the logic device", {"--work-ms", "p:2000"}, erase, {0, 0, 500}, Step::kLogicErase,
       "Communication with ZEV failed!"},
      {"erase: the flash sectors", {"--work-ms", "g:2000"}, erase, {0, 0, 500}, Step::kFlashErase, ""},
      {"transmit", {"--work-ms", "h:2000"}, transmit, {0, 0, 500}, Step::kSetup, "Transfer failed!"},
      {"verify", {"--work-ms", "e:2000"}, verify, {0, 0, 500}, Step::kFlashRead, ""},
      {"backup", {"--work-ms", "e:2000"}, backup, {0, 0, 500}, Step::kFlashRead, ""},
      {"restore", {"--work-ms", "h:2000"}, restore, {0, 0, 500}, Step::kFlashProgram, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimBox box(c.simArgs);
    ASSERT_TRUE(box.sim.Started()) << box.sim.Error();
    for (const ImageRecord& r : ImageRecords(4)) ASSERT_TRUE(box.Box().PutFlash(r.address, r.data));
    ASSERT_EQ(box.Open(), kOk);
    if (c.restores) {
      RecordingObserver quiet;
      ASSERT_TRUE(backup(box, quiet, files).passed);
    }
    uint64_t pulledAt = 0;
    Arm(box, c.pull, pulledAt);
    RecordingObserver seen;
    const Outcome o = c.run(box, seen, files);
    HandBackBox(box.session, seen);

    EXPECT_FALSE(o.passed);
    EXPECT_EQ(o.failure.step, Step::kConnectionLost) << StepName(o.failure.step);
    EXPECT_EQ(o.failure.lostDuring, c.during) << StepName(o.failure.lostDuring);
    EXPECT_EQ(o.failure.code, kConnectionLost);
    EXPECT_EQ(o.failure.detail, kLost);
    // No retry, no time limit waited out, no round of Connect after it.
    EXPECT_EQ(box.sim.ElapsedMs(), pulledAt) << "the command went on after the adapter was gone";
    EXPECT_LE(seen.attempts.size(), 1u) << "Connect gave up in its first round";
    const std::string told = "The connection to the box was lost: " + std::string(kLost) + ".";
    EXPECT_EQ(seen.NoticeTexts(),
              (std::vector<std::string>{c.notice.empty() ? told : c.notice + "\n\n" + told}));
    EXPECT_FALSE(box.link.IsOpen());
    EXPECT_FALSE(box.sim.IsOpen()) << "the port is let go at once";
    for (const std::string& s : seen.statusTexts) EXPECT_NE(s, "Starting firmware please wait....");
    // The front end hears of the loss once, as the link noticed it.
    EXPECT_EQ(seen.losses, std::vector<std::string>{kLost});
    EXPECT_EQ(box.session.Watcher(), nullptr) << "the procedure's watch ends with it";
  }
}

// A port missing when Connect starts may still appear: every round is tried.
// A failing port that still exists keeps the time limits it always had.
TEST_F(ConnectionLoss, OnlyAPortThatWasThereAndWentIsALostConnection) {
  {
    SimBox box;
    box.sim.Vanish();
    RecordingObserver seen;
    TargetIdentity identity;
    const Outcome o = ConnectBox(box.session, {"COM1", 115200, 3}, identity, seen);
    EXPECT_EQ(o.failure.step, Step::kOpenPort);
    EXPECT_EQ(seen.attempts, (std::vector<int>{1, 2, 3}));
  }
  {
    SimBox box;
    ASSERT_EQ(box.Open(), kOk);
    box.sim.FailReads(true);
    const uint64_t start = box.sim.ElapsedMs();
    RecordingObserver seen;
    TargetIdentity identity;
    const Outcome o = ReadCurrentVersions(box.session, identity, seen);
    EXPECT_EQ(o.failure.step, Step::kIdentify);
    EXPECT_EQ(o.failure.code, kNoAnswer);
    EXPECT_GE(box.sim.ElapsedMs() - start, 3 * LoaderLink::AnswerTimeLimit(1, 115200, 0)) << "all three attempts";
    EXPECT_EQ(seen.NoticeTexts(), (std::vector<std::string>{"Communication with ZEV failed!"}));
  }
}

}  // namespace
}  // namespace zev::testing
