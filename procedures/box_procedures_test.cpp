// The procedures without a window, on sessions on the simulator's box: what
// they report (through the one text table, as a window shows it), the one
// outcome they return, and two boxes updated at once from two threads.

#include "procedures/box_procedures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/maintenance_files.h"
#include "procedures/logic_procedure.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_box.h"
#include "tests/support/sim_process.h"

namespace zev::testing {
namespace {

// Each fuse row is written as four lines of `line`. Four 60-character lines give the 240 fuses of
// a row, and 134 rows give a whole map after the header and L00000 marker.
std::string JedecRows(int rows, const std::string& line) {
  std::string text = "QF32160*\n*L00000\n";
  for (int i = 0; i < rows * 4; ++i) text += line + "\n";
  return text;
}

class Procedures : public ::testing::Test {
 protected:

  // Firmware 1.02 and logic 0.08 as the newest files.
  void AddNewestFiles() {
    // Version codes 102 and 8 go into the file names as the three-digit suffixes .102 and .008.
    WriteFile(files.File("ZVFWIMG5.102"), ImageText(ImageRecords(102)));
    WriteFile(files.File("ZVLOGIC0.008"), JedecText(LogicRows(1)));
  }

  TempDir files;
};

// Checks when the reader holds the wait: a file that cannot be opened or has no marker fails
// before any wait. A bad row fails after the marker, while the wait is still held.
TEST_F(Procedures, ReadingTheFuseMapWaitsFromTheMarkerOn) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    bool ok;
    std::vector<std::string> notices;
    std::vector<int> depths;  // wait changes
    int noticeDepth;
  };
  const std::string good = JedecRows(134, std::string(60, '0'));
  // Rows of 59 characters give 236 fuses per row instead of 240, so the reader rejects the first
  // row.
  const std::string shortRow = JedecRows(134, std::string(59, '1'));
  const Case cases[] = {
      {"good", good.c_str(), true, {}, {1, 0}, 0},
      {"missing", nullptr, false, {"Logic: Cannot open JEDEC file!"}, {}, 0},
      {"no marker", "*l00000\n0000\n", false, {"Logic: Illegal JEDEC file format!"}, {}, 0},
      // The bad row's notice comes while the reader still holds the wait.
      {"short row", shortRow.c_str(), false, {"Illegal JEDEC file format!"}, {1, 0}, 1},
  };
  for (const Case& c : cases) {
    SimBox box;
    RecordingObserver seen;
    Outcome outcome;
    const std::string path = files.File("ZVLOGIC0.001");
    std::remove(path.c_str());
    if (c.content != nullptr) std::ofstream(path, std::ios::binary) << c.content;
    FuseMap map;
    // Each case runs a fresh ReadFuseMap on its own box and observer, after the file was removed
    // and optionally rewritten.
    EXPECT_EQ(LogicProcedure(box.session, seen, outcome).ReadFuseMap(path, map), c.ok) << c.name;
    EXPECT_EQ(seen.statusTexts, (std::vector<std::string>{"Logic: Reading JEDEC File ..."})) << c.name;
    EXPECT_EQ(seen.NoticeTexts(), c.notices) << c.name;
    if (!seen.notices.empty()) {
      EXPECT_EQ(seen.notices[0].busyDepth, c.noticeDepth) << c.name;
    }
    // `depths` lists the busy depth after each change: {1, 0} is one wait begun and ended, and {}
    // means no wait at all.
    EXPECT_EQ(seen.busyDepths, c.depths) << c.name;
    if (c.ok) {
      EXPECT_EQ(map.rows[133], std::string(240, '0')) << c.name;
    } else {
      EXPECT_EQ(outcome.failure.step, Step::kLogicFile) << c.name;
      EXPECT_TRUE(outcome.failure.fileProblem) << c.name;
      EXPECT_EQ(outcome.failure.file, path) << c.name;
    }
  }
}

// On a box that was never opened, every step fails with a communication notice given after its
// wait has ended. Every step except leave records a failure caused by kLinkClosed.
TEST_F(Procedures, LogicStepsWithoutALinkEndTheirWaitBeforeTheirNotice) {
  struct Case {
    const char* name;
    std::function<bool(LogicProcedure&, const FuseMap&)> step;
    std::vector<std::string> status;
    bool counts;
  };
  const Case cases[] = {
      {"enter", [](LogicProcedure& p, const FuseMap&) { return p.EnterIsp(); }, {}, true},
      {"leave", [](LogicProcedure& p, const FuseMap&) { p.LeaveIsp(); return false; }, {}, false},
      {"check", [](LogicProcedure& p, const FuseMap&) { return p.CheckDevice(); }, {}, true},
      {"erase", [](LogicProcedure& p, const FuseMap&) { return p.EraseDevice(); }, {"Logic: Erasing ..."}, true},
      {"program",
       [](LogicProcedure& p, const FuseMap& m) { return p.Program(m); },
       {"Logic: Programming ...", "Logic: Programming ... ( 0% )"},
       true},
      {"verify",
       [](LogicProcedure& p, const FuseMap& m) { return p.Verify(m); },
       {"Logic: Verifying ...", "Logic: Verifying ... ( 0% )"},
       true},
      {"sign", [](LogicProcedure& p, const FuseMap&) { return p.Sign("K4702D8012"); }, {}, true},
  };
  FuseMap map;
  // A full map, so Program and Verify get as far as their first command.
  for (auto& row : map.rows) row.assign(240, '1');
  for (const Case& c : cases) {
    SimBox box;  // never opened
    RecordingObserver seen;
    Outcome outcome;
    LogicProcedure steps(box.session, seen, outcome);
    EXPECT_FALSE(c.step(steps, map)) << c.name;
    EXPECT_EQ(seen.NoticeTexts(), (std::vector<std::string>{"Communication with ZEV failed!"})) << c.name;
    EXPECT_EQ(seen.notices[0].busyDepth, 0) << c.name;
    EXPECT_EQ(seen.busyDepths, (std::vector<int>{1, 0})) << c.name;
    EXPECT_EQ(seen.statusTexts, c.status) << c.name;
    // LeaveIsp reports its notice but leaves no failure in the outcome, so it does not override an
    // earlier step's failure.
    EXPECT_EQ(outcome.failure.step != Step::kNone, c.counts) << c.name;
    if (c.counts) {
      EXPECT_EQ(outcome.failure.cause, kLinkClosed) << c.name;
    }
  }
}

// The one outcome names where a failure was found: the sector an erase
// stopped at, the row a logic verification stopped at.
TEST_F(Procedures, TheOutcomeNamesTheSectorAndTheRow) {
  {
    // The simulator fails the erase of sector 0x1010000. The outcome must name that address, and
    // the firmware version 101 set here must become 0.
    SimBox box({"--fail-erase", "0x1010000"});
    ASSERT_EQ(box.Open(), kOk);
    RecordingObserver seen;
    TargetIdentity identity;
    identity.firmwareVersion = 101;
    const Outcome o = EraseBox(box.session, identity, seen);
    EXPECT_FALSE(o.passed);
    EXPECT_EQ(o.failure.step, Step::kFlashErase);
    EXPECT_EQ(o.failure.code, kEraseFailed);
    EXPECT_EQ(o.failure.address, 0x1010000u);
    EXPECT_EQ(identity.firmwareVersion, 0);
    EXPECT_EQ(seen.statusTexts.back(), "Erasing Flash and EPLD failed!");
  }
  {
    AddNewestFiles();
    // Firmware 102 matches the newest file, so only the logic is updated. The 8-character serial
    // picks ZVLOGIC0, matching the file AddNewestFiles wrote, and row 5 reads back wrong.
    SimBox box({"--bad-row", "5"});
    ASSERT_TRUE(box.sim.Started()) << box.sim.Error();
    ASSERT_EQ(box.Open(), kOk);
    RecordingObserver seen;
    TargetIdentity identity;
    identity.firmwareVersion = 102;
    identity.serialNumber = "12345678";
    const Outcome o = UpdateBox(box.session, {.filesDirectory = files.Path(), .newestFirmware = 102, .newestLogic = 8}, identity, seen);
    EXPECT_FALSE(o.passed);
    EXPECT_EQ(o.failure.step, Step::kLogicVerify);
    EXPECT_EQ(o.failure.row, 5);
    EXPECT_EQ(seen.NoticeTexts(), (std::vector<std::string>{"Logic: Fuse map programmed verification failed!"}));
    // The failed update ends on its failure status line, not on a passed one.
    EXPECT_EQ(seen.statusTexts.back(), "Updating firmware and logic failed!");
  }
}

// Two boxes, two sessions, two threads: each box gets the whole update and
// ends up with its own identity read back; nothing is shared but the
// maintenance files, which are only read.
TEST_F(Procedures, TwoSessionsUpdateTwoBoxesAtOnce) {
  AddNewestFiles();
  // Each box is given its own serial so the two identities read back can be told apart.
  SimBox first({"--serial", "11111111"}), second({"--serial", "22222222"});
  ASSERT_EQ(first.Open(), kOk);
  ASSERT_EQ(second.Open(), kOk);
  struct Run {
    SimBox& box;
    RecordingObserver seen;
    TargetIdentity identity;
    Outcome outcome;
  } runs[] = {{first, {}, {}, {}}, {second, {}, {}, {}}};
  std::vector<std::thread> threads;
  for (Run& r : runs) {
    threads.emplace_back([&r, this] {
      // One attempt only, at 115200, on the simulated port.
      ConnectInput connect{"COM1", 115200, 1};
      // Closed first so that ConnectBox opens, negotiates and identifies just as on a real
      // connect.
      r.box.link.CloseLink();
      r.outcome = ConnectBox(r.box.session, connect, r.identity, r.seen);
      if (!r.outcome.passed) return;
      r.outcome = UpdateBox(r.box.session, {.filesDirectory = files.Path(), .newestFirmware = 102, .newestLogic = 8, .mergeRecords = true},
                            r.identity, r.seen);
      // Hands the box back to its firmware, so the last status is the start-firmware text and the
      // simulator's session is closed.
      HandBackBox(r.box.session, r.seen);
    });
  }
  for (std::thread& t : threads) t.join();
  for (Run& r : runs) {
    EXPECT_TRUE(r.outcome.passed) << StepName(r.outcome.failure.step) << " " << r.outcome.failure.code;
    EXPECT_EQ(r.identity.firmwareVersion, 102);
    EXPECT_EQ(r.identity.logicVersion, 8);
    EXPECT_EQ(r.seen.statusTexts.back(), "Starting firmware please wait....");
    EXPECT_FALSE(r.box.sim.SessionOpen()) << "handed back to its firmware";
  }
  EXPECT_EQ(runs[0].identity.serialNumber, "11111111");
  EXPECT_EQ(runs[1].identity.serialNumber, "22222222");
}

}  // namespace
}  // namespace zev::testing
