// zevlink-cli against zev5-sim with wire faults, a held or missing port,
// images that reach outside the firmware sectors, missing maintenance files
// and a user who stops the run: the verdict it prints and its exit status
// must be true of what the box holds.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_box_fixture.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/scripted_channel.h"

namespace zev {
namespace {

using testing::CliResult;

class VerdictEndToEnd : public testing::CliBoxTest {
 protected:
  // The sim's transcript, when StartSim was given TranscriptArgs().
  std::vector<std::string> TranscriptArgs() { return {"--transcript", state.File("transcript.txt")}; }
  // The request bodies the box received, as hex texts without their header ("69 00").
  std::vector<std::string> RequestsReceived() const {
    std::ifstream in(state.File("transcript.txt"));
    std::vector<std::string> bodies;
    for (std::string line; std::getline(in, line);) {
      const size_t rx = line.find(" rx ");
      if (rx == std::string::npos || line.size() < rx + 4 + 6) continue;
      bodies.push_back(line.substr(rx + 4 + 6));
    }
    return bodies;
  }
  static bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
};

// Connect takes two answers (status, identify); an update of firmware alone
// then takes three sector erases, one answer per record, one read that lets
// late answers show, the marker and the marker's read-back.

TEST_F(VerdictEndToEnd, AStaleAnswerIsNotTakenForTheValidMarkersRefusal) {
  // Records at answers 6, 7 and 8, the settling read 9; the marker (refused
  // by the box) is 10 and comes late, after a copy of the answer to the last
  // record.
  StartSim({"--fail-program", "0x1040000", "--late-copy", "8:20", "--delay", "10:150"});
  testing::WriteFile(files.File("ZVFWIMG5.102"), testing::FirmwareImage102(2));
  CliResult r = Cli({"--trace", "update"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_TRUE(r.OutHas("Firmware: Programming Flash ... failed!")) << r.out;
  EXPECT_FALSE(r.OutHas("Firmware: Programming Flash ... passed!")) << r.out;
  EXPECT_TRUE(r.ErrHas("zevlink: Firmware update failed!")) << r.err;
  EXPECT_TRUE(Contains(r.err, " stale ")) << "the copy was seen and passed over\n" << r.err;
  ASSERT_GE(r.ErrLines().size(), 3u);
  EXPECT_EQ(r.ErrLines()[r.ErrLines().size() - 2].rfind("-4007: ", 0), 0u) << r.err;
  EXPECT_EQ(r.ErrLines()[r.ErrLines().size() - 3], "update failed while programming the firmware");
  EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: after the failure: firmware erased: run update again");
  EXPECT_EQ(FlashByte(0x1040000), 0xFF) << "no valid marker";
}

TEST_F(VerdictEndToEnd, ADuplicatedAnswerDoesNotSpoilAGoodLogicUpdate) {
  // Logic only: rows are programmed by answers 6..139; reading row 0 back
  // is answer 140, and its copy arrives before row 1's.
  StartSim({"--firmware-value", "0x2966", "--logic-value", "8002", "--late-copy", "140:10", "--delay", "141:80"});
  PutMaintenanceFiles();
  CliResult r = Cli({"update"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Updating firmware and logic passed!")) << r.out;
  EXPECT_EQ(Box().StoredLogicValue(), 8003);
}

TEST_F(VerdictEndToEnd, StrayBytesWithoutAFrameCannotHoldACommandForEver) {
  // A stray byte every 50 ms; Current's status probe is never answered.
  StartSim({"--chatter", "50", "--drop", "3,4,5"});
  CliResult r = Cli({"current"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  ASSERT_GE(r.ErrLines().size(), 2u) << r.err;
  EXPECT_EQ(r.ErrLines().back(), "-3001: the box did not answer");
  EXPECT_EQ(r.ErrLines()[r.ErrLines().size() - 2], "current failed while reading the box's versions");
}

TEST_F(VerdictEndToEnd, APortThatCannotBeOpenedIsNamedWithItsCause) {
  StartSim();
  // Another program holds the box's port.
  const int holder = ::open(sim->Port().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  struct Case {
    const char* what;
    std::string port;
    std::string cause;
  };
  const Case cases[] = {
      {"missing", "/dev/zev-no-such-port", "/dev/zev-no-such-port: no such device"},
      {"not a serial device", "/dev/null", "/dev/null: not a serial device"},
      // The holder is named with its program: this test's.
      {"in use", sim->Port(), sim->Port() + ": in use by another program (process " + std::to_string(::getpid()) + ", "},
  };
  for (const Case& c : cases) {
    CliResult r = testing::RunCli({"--port", c.port, "connect"}, config.Path());
    EXPECT_EQ(r.exitStatus, 3) << c.what << "\n" << r.err;
    EXPECT_TRUE(r.ErrHas("zevlink: Cannot connect to ZEV loader!")) << c.what << "\n" << r.err;
    EXPECT_TRUE(Contains(r.err, c.cause)) << c.what << "\n" << r.err;
    EXPECT_EQ(r.ErrLines().back().rfind("-1001: ", 0), 0u) << c.what << "\n" << r.err;
    EXPECT_FALSE(Contains(r.out, "Starting firmware please wait....")) << c.what << ": no box was reached\n" << r.out;
  }
  ::close(holder);
  CliResult free = Cli({"connect"});
  EXPECT_EQ(free.exitStatus, 0) << "released, the port opens\n" << free.err;
}

TEST_F(VerdictEndToEnd, AnImageReachingOutsideTheFirmwareSectorsIsRefusedBeforeAnyErase) {
  struct Case {
    const char* what;
    std::string record;
  };
  const Case cases[] = {
      {"over the setup record", testing::S3Line(0x1008000, {1, 2, 3, 4})},
      {"over the valid marker", testing::S3Line(0x1040000, {0xAA, 0x55, 0x55, 0xAA})},
      {"above the firmware sectors", testing::S3Line(0x1100000, {1, 2, 3, 4})},
      {"at the top of the address space", testing::S3Line(0xFFFFFFF0, {1, 2, 3, 4})},
      {"running past 2^32", testing::S3Line(0xFFFFFFFE, {1, 2, 3, 4})},
      {"a blank line", "\r\n"},
  };
  // The box listens at the speed asked for from the start: what is looked
  // at here comes after Connect, and six cases need not each try two speeds.
  const std::vector<std::string> listening = {"--speed", "115200"};
  for (const Case& c : cases) {
    StartSim({"--firmware-value", "0x2965"});
    const std::string good = testing::FirmwareImage102(2);
    const size_t end = good.find("S7");
    testing::WriteFile(files.File("ZVFWIMG5.102"), good.substr(0, end) + c.record + good.substr(end));
    const std::string before = BoxState();
    StartSim(listening);
    CliResult r = Cli({"update"});
    EXPECT_EQ(r.exitStatus, 4) << c.what << "\n" << r.err;
    EXPECT_TRUE(r.ErrHas("zevlink: Firmware update failed!")) << c.what << "\n" << r.err;
    EXPECT_EQ(r.ErrLines().back().rfind("-4003: ", 0), 0u) << c.what << "\n" << r.err;
    EXPECT_FALSE(Contains(r.out, "Firmware: Erasing Flash ...")) << c.what;
    // The line and the reason, told by update as verify tells them.
    const std::string problem = files.File("ZVFWIMG5.102") + ": line 5: ";
    EXPECT_TRUE(Contains(r.err, problem)) << c.what << "\n" << r.err;
    StartSim(listening);
    CliResult verify = Cli({"verify"});
    EXPECT_EQ(verify.exitStatus, 4) << c.what << "\n" << verify.err;
    const size_t at = r.err.find(problem), verifyAt = verify.err.find(problem);
    ASSERT_NE(verifyAt, std::string::npos) << c.what << "\n" << verify.err;
    if (at != std::string::npos) {
      EXPECT_EQ(r.err.substr(at, r.err.find('\n', at) - at), verify.err.substr(verifyAt, verify.err.find('\n', verifyAt) - verifyAt))
          << c.what;
    }
    EXPECT_EQ(BoxState(), before) << c.what << ": the installed firmware is untouched";
  }
}

TEST_F(VerdictEndToEnd, NoMaintenanceFileIsNotSuccess) {
  StartSim();  // a box without firmware or logic: Update is not even offered
  CliResult r = Cli({"update"});
  EXPECT_EQ(r.exitStatus, 4) << r.err;
  ASSERT_FALSE(r.ErrLines().empty());
  const std::string last = r.ErrLines().back();
  for (const std::string& part : {std::string("ZVFWIMG5"), std::string("ZVLOGIC0"), files.Path()}) {
    EXPECT_TRUE(Contains(last, part)) << part << " in: " << last;
  }
  EXPECT_FALSE(Contains(r.err, "nothing to do")) << r.err;

  // A box with firmware and no file to compare it with names the file it looked for.
  StartSim({"--firmware-value", "0x2965"});
  CliResult missing = Cli({"update"});
  EXPECT_EQ(missing.exitStatus, 4) << missing.err;
  EXPECT_TRUE(Contains(missing.err, "update failed while reading the firmware file: no ZVFWIMG5.nnn file in " +
                                        files.Path()))
      << missing.err;
}

TEST_F(VerdictEndToEnd, CtrlCDuringTheFirmwareStopsAtARequestAndSaysWhatTheBoxHolds) {
  StartSim({"--pace", "--firmware-value", "0x2965"});
  testing::WriteFile(files.File("ZVFWIMG5.102"), testing::FirmwareImage102(600));
  bool sent = false;
  CliResult r = Cli({"update"}, [&](const std::string& out) {
    if (!sent && Contains(out, "Firmware: Programming Flash ... ( ")) {
      sent = ::kill(testing::RunningCliPid(), SIGINT) == 0;
    }
  });
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  ASSERT_FALSE(r.ErrLines().empty());
  EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: interrupted: firmware erased: run update again") << r.err;
  EXPECT_TRUE(r.OutHas("Updating firmware and logic failed!")) << r.out;
  EXPECT_EQ(r.OutLines().back(), "Starting firmware please wait....") << "the box was handed back";
  const zev5sim::Device box = Box();
  EXPECT_EQ(box.FlashByte(0x1040000), 0xFF) << "no valid marker over half an image";
  EXPECT_EQ(box.StoredFirmwareValue(), 0);
}

TEST_F(VerdictEndToEnd, SigtermDuringTheLogicLeavesIspModeAndHandsTheBoxBack) {
  StartSim({"--firmware-value", "0x2966", "--logic-value", "8002", "--pace"});
  PutMaintenanceFiles();
  sim->Stop();
  StartSim(TranscriptArgs());
  bool sent = false;
  CliResult r = Cli({"update"}, [&](const std::string& out) {
    if (!sent && Contains(out, "Logic: Programming ... ( 2")) sent = ::kill(testing::RunningCliPid(), SIGTERM) == 0;
  });
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: interrupted: logic device partly programmed, not signed: run update again")
      << r.err;
  sim->Stop();
  const std::vector<std::string> requests = RequestsReceived();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[requests.size() - 2], "69 00") << "ISP mode left";
  EXPECT_EQ(requests.back(), "71") << "then the firmware started";
}

TEST_F(VerdictEndToEnd, AHangUpDuringConnectEndsTheTriesAndChangesNothing) {
  StartSim({"--silent"});
  bool sent = false;
  CliResult r = Cli({"connect"}, [&](const std::string& out) {
    if (!sent && Contains(out, "Connecting to ZEV Loader ...")) sent = ::kill(testing::RunningCliPid(), SIGHUP) == 0;
  });
  ASSERT_TRUE(sent);
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: interrupted: the box was not changed") << r.err;
  // Ten silent tries take half a minute; stopping takes one probe.
  EXPECT_LT(r.seconds, 20.0);
}

TEST_F(VerdictEndToEnd, ASecondCtrlCQuitsAtOnce) {
  // Erase: connect 1-2, logic part 3-6, then the first sector's erase (7)
  // is answered only after two of its ten-second attempts.
  StartSim({"--delay", "7:20000"});
  bool sent = false;
  CliResult r = Cli({"--yes", "erase"}, [&](const std::string& out) {
    if (sent || !Contains(out, "Erasing all flash sectors ...")) return;
    sent = testing::InterruptRunningCliTwice();
  });
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  EXPECT_TRUE(Contains(r.err, "again to quit at once")) << r.err;
  EXPECT_FALSE(Contains(r.err, "zevlink-cli: interrupted:")) << "gone before the erase was answered\n" << r.err;
  EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: quit at once: partly erased: run erase or update again") << r.err;
  EXPECT_LT(r.seconds, 8.0) << "one attempt alone waits ten seconds";
}

TEST_F(VerdictEndToEnd, AFailedLogicStepIsNamedWithItsOwnCode) {
  // Row 0's programming (answer 6) goes unanswered three times.
  StartSim({"--firmware-value", "0x2966", "--logic-value", "8002", "--drop", "6,7,8"});
  PutMaintenanceFiles();
  CliResult r = Cli({"--json", "update"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  const std::vector<std::string> err = r.ErrLines();
  ASSERT_GE(err.size(), 3u) << r.err;
  EXPECT_EQ(err[err.size() - 3], "update failed while programming the logic device");
  EXPECT_EQ(err[err.size() - 2], "-5006: the logic device could not be programmed (-3001: the box did not answer)");
  EXPECT_EQ(err.back(), "zevlink-cli: after the failure: logic device partly programmed, not signed: run update again");
  EXPECT_FALSE(Contains(r.err, "identity")) << r.err;
  const testing::JsonDocument doc = Json(r);
  const testing::JsonDocument& update = testing::LastElement(doc.at("commands"));
  EXPECT_EQ(update.at("code"), -5006);
  EXPECT_EQ(update.at("step"), "programming the logic device");
  EXPECT_TRUE(update.contains("did") && update.at("did").is_null()) << "a failed update did neither";
}

}  // namespace
}  // namespace zev
