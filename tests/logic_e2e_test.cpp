// zevlink-cli against zev5-sim when the logic device does not verify, or the
// user stops its check: the box must not claim the new logic version, so the
// next Update programs the logic again instead of finding nothing to do.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/cli_box_fixture.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"

namespace zev {
namespace {

using testing::CliResult;

class LogicEndToEnd : public testing::CliBoxTest {
 protected:
  // A box with firmware 1.02 and logic 0.02: Update has only the logic to do.
  void StartOutdatedLogicBox(std::vector<std::string> args) {
    args.insert(args.begin(), {"--firmware-value", "0x2966", "--logic-value", "8002"});
    StartSim(args);
    PutMaintenanceFiles();
  }

  // Current on the box as it is, without faults, then Update: the logic is
  // programmed again, and now the box claims 0.03.
  void ExpectTheNextUpdateProgramsTheLogicAgain() {
    sim->Stop();
    StartSim();
    CliResult current = Cli({"--json", "current"});
    ASSERT_EQ(current.exitStatus, 0) << current.err;
    EXPECT_TRUE(Json(current).at("before").at("logic").is_null()) << current.out;

    CliResult again = Cli({"update"});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_TRUE(again.OutHas("Logic: Erasing ...")) << again.out;
    EXPECT_TRUE(again.OutHas("Updating firmware and logic passed!")) << again.out;
    EXPECT_EQ(Box().StoredLogicValue(), 8003);
  }

  static bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

TEST_F(LogicEndToEnd, ARowThatDoesNotVerifyLeavesTheLogicVersionUnclaimed) {
  StartOutdatedLogicBox({"--bad-row", "50"});
  CliResult r = Cli({"update"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_TRUE(r.ErrHas("zevlink: Logic: Fuse map programmed verification failed!")) << r.err;
  ASSERT_GE(r.ErrLines().size(), 3u) << r.err;
  EXPECT_EQ(r.ErrLines()[r.ErrLines().size() - 3], "update failed while verifying the logic device");
  EXPECT_EQ(r.ErrLines()[r.ErrLines().size() - 2].rfind("-5007: ", 0), 0u) << r.err;
  EXPECT_EQ(r.ErrLines().back(),
            "zevlink-cli: after the failure: logic device partly programmed, not signed: run update again");
  EXPECT_TRUE(r.OutHas("Updating firmware and logic failed!")) << r.out;
  const zev5sim::Device box = Box();
  EXPECT_EQ(box.Ues(), std::string(120, '1')) << "the signature is not written";
  EXPECT_EQ(box.StoredLogicValue(), 0);
  ExpectTheNextUpdateProgramsTheLogicAgain();
}

TEST_F(LogicEndToEnd, CtrlCDuringTheLogicVerifyLeavesTheLogicVersionUnclaimed) {
  StartOutdatedLogicBox({"--pace"});
  bool sent = false;
  CliResult r = Cli({"update"}, [&](const std::string& out) {
    if (!sent && Contains(out, "Logic: Verifying ... ( 2")) sent = ::kill(testing::RunningCliPid(), SIGINT) == 0;
  });
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  EXPECT_TRUE(r.OutHas("Updating firmware and logic failed!")) << r.out;
  EXPECT_EQ(r.OutLines().back(), "Starting firmware please wait....") << "the box was handed back";
  const zev5sim::Device box = Box();
  EXPECT_FALSE(box.IspMode());
  EXPECT_EQ(box.Ues(), std::string(120, '1')) << "the signature is not written";
  EXPECT_EQ(box.StoredLogicValue(), 0);
  ExpectTheNextUpdateProgramsTheLogicAgain();
}

TEST_F(LogicEndToEnd, AJedecFileWhoseChecksumIsWrongIsRefusedBeforeTheDeviceIsTouched) {
  const testing::FuseRows rows = testing::LogicRows(1);
  const std::string good = testing::JedecText(rows);  // its fuse checksum, and "0000" after ETX
  const std::string sum = testing::JedecFuseChecksum(rows);
  const std::string otherSum = sum == "1234" ? "4321" : "1234";
  std::string wrongFuses = good;
  wrongFuses.replace(wrongFuses.find("C" + sum + "*"), 5, "C" + otherSum);
  const std::string transmitted = good.substr(0, good.find('\x03') + 1);
  const std::string rightTransmission = testing::JedecTransmissionChecksum(transmitted);
  const std::string otherTransmission = rightTransmission == "1234" ? "4321" : "1234";
  struct Case {
    const char* what;
    std::string content;
    std::string detail;
  };
  const Case cases[] = {
      {"fuse checksum", wrongFuses, "fuse checksum: expected " + otherSum + " (the C field), found " + sum},
      {"transmission checksum", transmitted + otherTransmission + "\r\n",
       "transmission checksum: expected " + otherTransmission + " (after ETX), found " + rightTransmission},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartOutdatedLogicBox({});
    const zev5sim::Device before = Box();
    StartSim();
    testing::WriteFile(files.File("ZVLOGIC0.003"), c.content);
    const CliResult r = Cli({"update"});
    EXPECT_EQ(r.exitStatus, 4) << r.err;
    EXPECT_TRUE(Contains(r.err, "Logic: JEDEC file checksum error!")) << r.err;
    EXPECT_TRUE(r.ErrHas("update failed while reading the logic (JEDEC) file: " + files.File("ZVLOGIC0.003") + ": " +
                         c.detail))
        << r.err;
    EXPECT_TRUE(r.ErrHas("-5002: the JEDEC file is not a valid fuse map")) << r.err;
    EXPECT_FALSE(Contains(r.err, "after the failure")) << "nothing was changed\n" << r.err;
    const zev5sim::Device after = Box();
    EXPECT_EQ(after.StoredLogicValue(), 8002);
    for (int row = 0; row < 134; ++row) ASSERT_EQ(after.Row(row), before.Row(row)) << "row " << row;
    EXPECT_EQ(after.Ues(), before.Ues());
    std::remove(state.File("box.state").c_str());
  }
}

TEST_F(LogicEndToEnd, TheJedecFileIsReadOnceBeforeTheDeviceIsTouched) {
  // Whatever becomes of the file once it was read, what was read is what is
  // programmed and verified.
  const std::string original = testing::JedecText(testing::LogicRows(1));
  struct Case {
    const char* what;
    std::string later;
  };
  const Case cases[] = {
      {"rewritten with other rows", testing::JedecText(testing::LogicRows(2))},
      {"cut short", original.substr(0, original.size() / 2)},
  };
  for (const Case& c : cases) {
    // The box takes its time erasing the logic device (well within the
    // answer's time limit): the file is changed while it erases, before any
    // row is programmed or verified.
    StartOutdatedLogicBox({"--work-ms", "p:600"});
    testing::WriteFile(files.File("ZVLOGIC0.003"), original);
    bool rewritten = false;
    CliResult r = Cli({"update"}, [&](const std::string& out) {
      if (rewritten || !Contains(out, "Logic: Erasing ...")) return;
      testing::WriteFile(files.File("ZVLOGIC0.003"), c.later);
      rewritten = true;
    });
    ASSERT_TRUE(rewritten) << c.what << "\n" << r.out;
    EXPECT_EQ(r.exitStatus, 0) << c.what << "\n" << r.err;
    const zev5sim::Device box = Box();
    for (int row = 0; row < 134; ++row) {
      ASSERT_EQ(box.Row(row), testing::LogicRows(1)[static_cast<size_t>(row)]) << c.what << ": row " << row;
    }
    EXPECT_EQ(box.StoredLogicValue(), 8003) << c.what;
    std::remove(state.File("box.state").c_str());
  }
}

}  // namespace
}  // namespace zev
