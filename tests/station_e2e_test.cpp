// zevlink-cli as a station: several simulated boxes, each on a
// pseudo-terminal of its own, served by one run.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "sim/device.h"
#include "sim/state_file.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/json_document.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/screen.h"
#include "tests/support/sim_process.h"
#include "text/utf8.h"

extern char** environ;

namespace zev::testing {
namespace {

class StationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(CliExecutable().empty());
    WriteFile(files.File("ZVFWIMG5.102"), FirmwareImage102());
    WriteFile(files.File("ZVLOGIC0.003"), JedecFile());
  }
  // A box with `serial` and a state file of its own, kept under `name`.
  SimProcess& Box(const std::string& name, const std::string& serial, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--serial", serial, "--state", state.File(name + ".state")});
    auto sim = std::make_unique<SimProcess>(args);
    EXPECT_TRUE(sim->Started()) << sim->ErrorOutput();
    SimProcess& s = *sim;
    sims[name] = std::move(sim);
    return s;
  }
  zev5sim::Device Stopped(const std::string& name) {
    sims[name]->Stop();
    zev5sim::Device box;
    std::string error;
    EXPECT_TRUE(zev5sim::LoadState(state.File(name + ".state"), box, error)) << error;
    return box;
  }
  // A box with `serial`, prepared with `args` and saved: its state file as
  // the box comes to the bench. Box(name, ...) serves it from that file.
  std::string AsItComes(const std::string& name, const std::string& serial, const std::vector<std::string>& args) {
    Box(name, serial, args);
    Stopped(name);
    return ReadFile(state.File(name + ".state"));
  }
  std::vector<std::string> Common() { return {"--speed", "115200", "--files", files.Path()}; }
  CliResult Cli(std::vector<std::string> args, const std::function<void(const std::string&)>& onOutput = {}) {
    std::vector<std::string> all = Common();
    all.insert(all.end(), args.begin(), args.end());
    return RunCli(all, config.Path(), onOutput);
  }
  // The JSON Lines of `text`, by the port each names.
  static std::map<std::string, JsonDocument> RecordsByPort(const std::string& text) {
    std::map<std::string, JsonDocument> records;
    for (const std::string& line : Lines(text)) {
      std::optional<JsonDocument> doc = ParseJson(line);
      EXPECT_TRUE(doc.has_value()) << "not a whole record: " << line;
      if (doc) records[doc->at("port").get<std::string>()] = *doc;
    }
    return records;
  }

  TempDir config, files, state;
  std::map<std::string, std::unique_ptr<SimProcess>> sims;
};

// The boxes that work are updated whatever becomes of the others: one that
// never answers, one whose adapter is pulled during its update, and one
// that refuses to program its flash.
TEST_F(StationEndToEnd, EveryBoxGetsItsOwnVerdictAndTheGoodOnesPass) {
  SimProcess& good1 = Box("good1", "10000001");
  SimProcess& good2 = Box("good2", "10000002");
  SimProcess& silent = Box("silent", "10000003", {"--silent"});
  SimProcess& pulled = Box("pulled", "10000004", {"--pace"});
  SimProcess& refusing = Box("refusing", "10000005", {"--fail-program", "0x1080040"});
  const std::vector<std::string> ports = {good1.Port(), good2.Port(), silent.Port(), pulled.Port(), refusing.Port()};
  const std::string recordFile = state.File("runs.jsonl");
  std::vector<std::string> args = {"--attempts", "2", "--record-append", recordFile};
  for (const auto& p : ports) args.insert(args.end(), {"--port", p});
  args.push_back("update");
  bool killed = false;
  CliResult r = Cli(args, [&](const std::string& out) {
    if (!killed && out.find(pulled.Port() + ": Firmware: Programming Flash ... ( ") != std::string::npos) {
      sims["pulled"]->Kill();
      killed = true;
    }
  });
  ASSERT_TRUE(killed) << r.out << r.err;
  EXPECT_EQ(r.exitStatus, 1) << "the failed boxes differ in their status\n" << r.err;
  std::map<std::string, JsonDocument> records = RecordsByPort(ReadFile(recordFile));
  ASSERT_EQ(records.size(), 5u) << r.out;
  for (const auto& p : {good1.Port(), good2.Port()}) {
    EXPECT_EQ(records[p].at("exit"), 0) << p;
    EXPECT_EQ(records[p].at("after").at("firmware"), "1.02") << p;
    EXPECT_EQ(records[p].at("commands").back().at("did"), "updated") << p;
  }
  EXPECT_EQ(records[good1.Port()].at("after").at("serial"), "10000001");
  EXPECT_EQ(records[good2.Port()].at("after").at("serial"), "10000002");
  EXPECT_EQ(records[silent.Port()].at("exit"), 3);
  EXPECT_EQ(records[silent.Port()].at("commands").back().at("code"), -3001);
  EXPECT_EQ(records[pulled.Port()].at("exit"), 3);
  EXPECT_EQ(records[pulled.Port()].at("commands").back().at("code"), -3008);
  EXPECT_EQ(records[refusing.Port()].at("exit"), 1);
  EXPECT_EQ(records[refusing.Port()].at("commands").back().at("result"), "failed");
  // The boxes whose firmware went say so wherever the operator looks.
  for (const auto& p : {pulled.Port(), refusing.Port()}) {
    EXPECT_EQ(records[p].at("commands").back().at("box_state"), "firmware erased: run update again") << p;
    EXPECT_EQ(records[p].at("after").at("unknown"), JsonDocument::array({"firmware"})) << p;
    const std::string how = p == pulled.Port() ? "connection lost: " : "after the failure: ";
    EXPECT_TRUE(r.ErrHas(p + ": zevlink-cli: " + how + "firmware erased: run update again")) << r.err;
    bool summarised = false;
    for (const std::string& line : r.OutLines()) {
      if (line.rfind(p + " ", 0) == 0) {
        summarised = true;
        EXPECT_NE(line.find("update (part-way)"), std::string::npos) << line;
        EXPECT_NE(line.find("; firmware erased: run update again"), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(summarised) << r.out;
  }
  EXPECT_TRUE(records[silent.Port()].at("commands").back().at("box_state").is_null());
  // Each box's messages carry its port; the summary names every box.
  EXPECT_NE(r.err.find(silent.Port() + ": zevlink: Cannot connect to ZEV loader!"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(pulled.Port() + ": -3008: the connection to the box was lost"), std::string::npos) << r.err;
  EXPECT_TRUE(r.OutHas("5 boxes: 2 passed, 3 failed")) << r.out;
  // The good boxes did not wait for the silent one's attempts.
  EXPECT_LT(records[good1.Port()].at("finished").get<std::string>(), records[silent.Port()].at("finished").get<std::string>());
  EXPECT_EQ(Stopped("good1").StoredFirmwareValue(), Stopped("good2").StoredFirmwareValue());
  EXPECT_NE(Stopped("good1").StoredFirmwareValue(), 0);
}

// One Ctrl-C stops every box at its next transaction boundary, each
// handed back and saying what it holds, as a single run does.
TEST_F(StationEndToEnd, CtrlCStopsEveryBoxAndEachSaysWhatItHolds) {
  WriteFile(files.File("ZVFWIMG5.102"), FirmwareImage102(600));
  SimProcess& a = Box("a", "10000001", {"--pace"});
  SimProcess& b = Box("b", "10000002", {"--pace"});
  bool interrupted = false;
  CliResult r = Cli({"--port", a.Port(), "--port", b.Port(), "update"}, [&](const std::string& out) {
    const std::string progress = ": Firmware: Programming Flash ... ( ";
    if (!interrupted && out.find(a.Port() + progress) != std::string::npos &&
        out.find(b.Port() + progress) != std::string::npos) {
      interrupted = ::kill(RunningCliPid(), SIGINT) == 0;
    }
  });
  ASSERT_TRUE(interrupted) << r.out << r.err;
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  for (const auto& port : {a.Port(), b.Port()}) {
    EXPECT_TRUE(r.ErrHas(port + ": zevlink-cli: interrupted: firmware erased: run update again")) << r.err;
    EXPECT_TRUE(r.OutHas(port + ": Starting firmware please wait....")) << "handed back: " << r.out;
  }
  EXPECT_TRUE(r.OutHas("2 boxes: 0 passed, 0 failed, 2 stopped")) << r.out;
}

// A second Ctrl-C quits at once, before any box could write its record:
// the line says so, naming the boxes and the file.
TEST_F(StationEndToEnd, ASecondCtrlCNamesTheRecordsTheQuitLeavesUnwritten) {
  // Each box answers its third firmware record (request 8) only late.
  SimProcess& a = Box("a", "10000001", {"--firmware-value", "0x2965", "--delay", "8:20000"});
  SimProcess& b = Box("b", "10000002", {"--firmware-value", "0x2965", "--delay", "8:20000"});
  const std::string log = state.File("runs.jsonl");
  bool sent = false;
  CliResult r = Cli({"--port", a.Port(), "--port", b.Port(), "--record-append", log, "update"},
                    [&](const std::string& out) {
                      const std::string progress = ": Firmware: Programming Flash ... ( ";
                      if (!sent && out.find(a.Port() + progress) != std::string::npos &&
                          out.find(b.Port() + progress) != std::string::npos) {
                        sent = InterruptRunningCliTwice();
                      }
                    });
  ASSERT_TRUE(sent) << r.out << r.err;
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  ASSERT_FALSE(r.ErrLines().empty());
  EXPECT_EQ(r.ErrLines().back(),
            "zevlink-cli: quit at once: the boxes still at work may be left part-way: run the commands again on every "
            "box that did not pass; the JSON records of the boxes on " +
                a.Port() + " and " + b.Port() + " were not written to " + log)
      << r.err;
  EXPECT_FALSE(std::filesystem::exists(log));
}

TEST_F(StationEndToEnd, OffATerminalEveryLineNamesItsPortAndOnOneATableIsRedrawnInPlace) {
  SimProcess& a = Box("a", "10000001");
  SimProcess& b = Box("b", "10000002");
  // The ports from a file, as a bench keeps them.
  WriteFile(files.File("bench.ports"), "# bench A\n" + a.Port() + "\n\n" + b.Port() + "\n");
  CliResult lines = Cli({"--ports", files.File("bench.ports"), "current"});
  EXPECT_EQ(lines.exitStatus, 0) << lines.err;
  EXPECT_TRUE(lines.OutHas(a.Port() + ": SN:       10000001")) << lines.out;
  EXPECT_TRUE(lines.OutHas(b.Port() + ": SN:       10000002")) << lines.out;
  for (const std::string& line : lines.OutLines()) {
    const bool ofABox = line.rfind(a.Port() + ": ", 0) == 0 || line.rfind(b.Port() + ": ", 0) == 0;
    const bool ofTheSummary = !ofABox;
    if (ofTheSummary) continue;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  }
  EXPECT_TRUE(lines.OutHas("2 boxes: 2 passed, 0 failed")) << lines.out;

  CliSetting terminal;
  terminal.output = CliSetting::Output::kTerminal;
  std::vector<std::string> args = Common();
  args.insert(args.end(), {"--port", a.Port(), "--port", b.Port(), "current"});
  CliResult table = RunCli(args, config.Path(), terminal);
  EXPECT_EQ(table.exitStatus, 0) << table.out;
  EXPECT_NE(table.out.find("PORT"), std::string::npos) << table.out;
  // Redrawn: back up over the table's header and two rows, each line
  // overwritten and its rest cleared, never the screen.
  EXPECT_NE(table.out.find("\033[3A"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("\033[2J"), std::string::npos);
  EXPECT_EQ(table.out.find(a.Port() + ": Connecting"), std::string::npos) << "no status lines under the table";
  EXPECT_NE(table.out.find("2 boxes: 2 passed, 0 failed"), std::string::npos) << table.out;
}

// A by-id link and its node are one adapter: two sessions on it would talk
// over each other, so the station is refused before it opens either name.
TEST_F(StationEndToEnd, ALinkAndTheDeviceItNamesAreRefusedAsOnePort) {
  const std::string transcript = state.File("box.transcript");
  SimProcess& box = Box("box", "10000001", {"--transcript", transcript});
  const std::string link = state.File("usb-adapter-if00");
  ASSERT_EQ(::symlink(box.Port().c_str(), link.c_str()), 0);
  CliResult r = Cli({"--attempts", "1", "--port", box.Port(), "--port", link, "current"});
  EXPECT_EQ(r.exitStatus, 2) << r.out << r.err;
  EXPECT_TRUE(r.ErrHas("zevlink-cli: " + box.Port() + " and " + link + " are one port (" + box.Port() + ")")) << r.err;
  EXPECT_EQ(r.out, "") << "no box was served";
  Stopped("box");
  EXPECT_EQ(ReadFile(transcript), "") << "the box was asked nothing";
}

// Each box its own settings: a plan that could give two boxes one address
// is refused before any box is touched; a box it does not name gets nothing.
TEST_F(StationEndToEnd, APlanGivesEachBoxItsRowAndNeverAnothersAddress) {
  SimProcess& a = Box("a", "10000001");
  SimProcess& b = Box("b", "10000002");
  const std::string header = "serial,ip,mask,gateway,host,config\n";
  std::ofstream(files.File("twice.csv")) << header << "10000001,10.0.0.11,255.255.255.0,10.0.0.1,10.0.0.9,a.cfg\n"
                                         << "10000002,10.0.0.11,255.255.255.0,10.0.0.1,10.0.0.9,b.cfg\n";
  CliResult refused = Cli({"--port", a.Port(), "--port", b.Port(), "--plan", files.File("twice.csv"), "transmit"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.out, "") << "no box was touched";
  EXPECT_NE(refused.err.find("line 3: ip 10.0.0.11 again (first on line 2)"), std::string::npos) << refused.err;

  std::ofstream(files.File("one.csv")) << header << "10000002,10.0.0.12,255.255.255.0,10.0.0.1,10.0.0.9,b.cfg\n";
  CliResult r = Cli({"--port", a.Port(), "--port", b.Port(), "--plan", files.File("one.csv"), "--json", "transmit"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  std::map<std::string, JsonDocument> records = RecordsByPort(r.out);
  ASSERT_EQ(records.size(), 2u) << r.out;
  EXPECT_EQ(records[b.Port()].at("commands").back().at("settings").at("ip"), "10.0.0.12");
  const JsonDocument& missing = records[a.Port()].at("commands").back();
  EXPECT_EQ(missing.at("result"), "failed");
  EXPECT_NE(missing.at("reason").get<std::string>().find("serial 10000001 is not in the plan"), std::string::npos);
  EXPECT_TRUE(missing.at("settings").is_null());
  zev5sim::Device boxA = Stopped("a"), boxB = Stopped("b");
  EXPECT_EQ(boxA.FlashByte(0x1008000 + 8), 0xFF) << "the box the plan does not name was given nothing";
  EXPECT_EQ(boxB.FlashByte(0x1008000 + 8), 10);
  EXPECT_EQ(boxB.FlashByte(0x1008000 + 11), 12);
}

// Consecutive serial numbers give one MAC address: the plan is warned of
// before any box is touched, and the boxes served under the summary; the
// boxes are set up all the same.
TEST_F(StationEndToEnd, SerialsThatGiveOneMacAddressAreWarnedOfInThePlanAndTheSummary) {
  SimProcess& a = Box("a", "20010001");
  SimProcess& b = Box("b", "20010002");
  const std::string plan = files.File("plan.csv");
  std::ofstream(plan) << "serial,ip,mask,gateway,host,config\n"
                      << "20010001,10.0.0.11,255.255.255.0,10.0.0.1,10.0.0.9,a.cfg\n"
                      << "20010002,10.0.0.12,255.255.255.0,10.0.0.1,10.0.0.9,b.cfg\n";
  CliResult r = Cli({"--port", a.Port(), "--port", b.Port(), "--plan", plan, "transmit"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string same = " give one MAC address 02E5A7200100 (made from a serial number's first six characters): "
                           "on one network these boxes disturb each other";
  ASSERT_FALSE(r.ErrLines().empty());
  EXPECT_EQ(r.ErrLines().front(),
            "zevlink-cli: warning: --plan: " + plan + ": lines 2 and 3: serials 20010001 and 20010002" + same)
      << r.err;
  EXPECT_TRUE(r.OutHas("2 boxes: 2 passed, 0 failed")) << r.out;
  EXPECT_TRUE(r.OutHas("warning: serials 20010001 (" + a.Port() + ") and 20010002 (" + b.Port() + ")" + same))
      << r.out;
  EXPECT_EQ(Stopped("a").FlashByte(0x1008000 + 11), 11);
  EXPECT_EQ(Stopped("b").FlashByte(0x1008000 + 11), 12);
}

// One setup for every box: one no box can use is refused once, before any
// port is opened; one that works only in an unusual network is written,
// with the warning under each box's line of the summary.
TEST_F(StationEndToEnd, SameSettingsNoBoxCanUseAreRefusedBeforeAnyBoxAndWarningsStandInTheSummary) {
  SimProcess& a = Box("a", "10000001");
  SimProcess& b = Box("b", "10000002");
  const std::vector<std::string> ports = {"--port", a.Port(), "--port", b.Port(), "--same-settings", "--ip", "10.0.0.2",
                                          "--host", "10.0.0.9", "--config", "a.cfg"};
  std::vector<std::string> args = ports;
  args.insert(args.end(), {"--gateway", "10.0.0.2", "transmit"});
  CliResult refused = Cli(args);
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.out, "") << "no box was touched";
  EXPECT_NE(refused.err.find("zevlink-cli: --gateway: 10.0.0.2 is the box's own address (--ip 10.0.0.2)"),
            std::string::npos)
      << refused.err;

  args = ports;
  args.insert(args.end(), {"--gateway", "10.0.1.1", "transmit"});
  CliResult r = Cli(args);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string warning = "  warning: --gateway: 10.0.1.1 is outside the box's subnet 10.0.0.0/24";
  const std::vector<std::string> lines = r.OutLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(warning, 0) == 0; }),
            2)
      << r.out;
  EXPECT_EQ(Stopped("a").FlashByte(0x1008000 + 18), 1) << "written all the same";
  EXPECT_EQ(Stopped("b").FlashByte(0x1008000 + 18), 1);
}

// A box the plan lacks is found out right after Connect, before erase or
// update could wipe a box that belongs to another bench: alone and on a
// station, where the boxes the plan names are served as usual.
TEST_F(StationEndToEnd, ABoxThePlanLacksIsLeftAsItCameWhateverTheCommands) {
  const std::vector<std::string> current = {"--firmware-value", "0x2966", "--logic-value", "8002"};
  const std::string plan = files.File("plan.csv");
  std::ofstream(plan) << "serial,ip,mask,gateway,host,config\n"
                      << "10000002,10.0.0.12,255.255.255.0,10.0.0.1,10.0.0.9,b.cfg\n";
  const std::vector<std::string> commands = {"-y", "--plan", plan, "erase", "update", "transmit"};
  auto expectUntouched = [&](const std::string& name) {
    zev5sim::Device box = Stopped(name);
    EXPECT_EQ(box.StoredFirmwareValue(), 0x2966) << name;
    EXPECT_EQ(box.StoredLogicValue(), 8002) << name;
    EXPECT_EQ(box.FlashByte(0x1008000 + 8), 0xFF) << name << ": no setup written";
  };
  {
    SimProcess& a = Box("alone", "10000001", current);
    std::vector<std::string> args = {"--port", a.Port(), "--json"};
    args.insert(args.end(), commands.begin(), commands.end());
    CliResult r = Cli(args);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_NE(r.err.find("serial 10000001 is not in the plan " + plan), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Erase Flash and EPLD?"), std::string::npos) << "not even asked: " << r.err;
    std::optional<JsonDocument> doc = ParseJson(r.out);
    ASSERT_TRUE(doc) << r.out;
    const JsonDocument& cmds = doc->at("commands");
    ASSERT_EQ(cmds.size(), 2u) << r.out;
    EXPECT_EQ(cmds[0].at("name"), "connect");
    EXPECT_EQ(cmds[1].at("name"), "transmit");
    EXPECT_EQ(cmds[1].at("step"), "finding the box's settings in the plan");
    EXPECT_TRUE(cmds[1].at("box_state").is_null());
    expectUntouched("alone");
  }
  SimProcess& a = Box("a", "10000001", current);
  SimProcess& b = Box("b", "10000002", current);
  std::vector<std::string> args = {"--port", a.Port(), "--port", b.Port()};
  args.insert(args.end(), commands.begin(), commands.end());
  CliResult r = Cli(args);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_NE(r.err.find(a.Port() + ": transmit failed while finding the box's settings in the plan: serial 10000001 is "
                       "not in the plan " + plan), std::string::npos) << r.err;
  EXPECT_TRUE(r.OutHas("2 boxes: 1 passed, 1 failed")) << r.out;
  expectUntouched("a");
  zev5sim::Device served = Stopped("b");
  EXPECT_EQ(served.StoredFirmwareValue(), 0x2966) << "erased, then updated";
  EXPECT_EQ(served.FlashByte(0x1008000 + 11), 12);
}

// Two boxes that report one serial number would both be given its plan row
// and its record history. Whichever reaches Connect second is refused while
// the other is at work, before anything on it changes, and handed back.
TEST_F(StationEndToEnd, TwoBoxesOfOneSerialNumberAreNeverServedAtOnce) {
  // The box served is still programming its firmware records when the
  // other's Connect, begun at the same moment, has read its serial number.
  WriteFile(files.File("ZVFWIMG5.102"), FirmwareImage102(20));
  const std::vector<std::string> slow = {"--work-ms", "h:300"};
  std::map<std::string, std::string> asItCame;
  for (const std::string name : {"a", "b"}) {
    asItCame[name] = AsItComes(name, "10000001", {"--firmware-value", "0x2965", "--logic-value", "8002"});
  }
  std::vector<std::string> args = {"--json"};
  for (const std::string name : {"a", "b"}) {
    std::vector<std::string> simArgs = slow;
    simArgs.insert(simArgs.end(), {"--transcript", state.File(name + ".transcript")});
    args.insert(args.end(), {"--port", Box(name, "10000001", simArgs).Port()});
  }
  args.push_back("update");
  CliResult r = Cli(args);
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  std::map<std::string, JsonDocument> records = RecordsByPort(r.out);
  ASSERT_EQ(records.size(), 2u) << r.out;
  const bool aServed = records[sims["a"]->Port()].at("exit") == 0;
  const std::string served = aServed ? "a" : "b", refused = aServed ? "b" : "a";
  const std::string servedPort = sims[served]->Port(), refusedPort = sims[refused]->Port();
  EXPECT_EQ(records[servedPort].at("exit"), 0) << r.err;
  EXPECT_EQ(records[servedPort].at("commands").back().at("did"), "updated");

  const JsonDocument& record = records[refusedPort];
  EXPECT_EQ(record.at("exit"), 1);
  ASSERT_EQ(record.at("commands").size(), 1u) << "nothing after Connect: " << r.out;
  const JsonDocument& connect = record.at("commands")[0];
  EXPECT_EQ(connect.at("name"), "connect");
  EXPECT_EQ(connect.at("step"), "checking that no other port serves this serial number");
  const std::string reason = "serial 10000001 is being served on " + servedPort + " while the box on " + refusedPort +
                             " reports it too: two boxes report one serial number; this box was left as it came";
  EXPECT_EQ(connect.at("reason"), reason);
  EXPECT_TRUE(connect.at("box_state").is_null());
  EXPECT_TRUE(r.ErrHas(refusedPort + ": connect failed while checking that no other port serves this serial number: " +
                       reason))
      << r.err;

  Stopped("a");
  Stopped("b");
  EXPECT_EQ(ReadFile(state.File(refused + ".state")), asItCame[refused]) << "the refused box is as it came";
  EXPECT_NE(ReadFile(state.File(served + ".state")), asItCame[served]);
  // Asked who it is, then handed back to its firmware (StartFirmware, 'q').
  std::string lastRequest;
  for (const std::string& line : Lines(ReadFile(state.File(refused + ".transcript")))) {
    std::istringstream fields(line);
    double time = 0;
    std::string direction, header, length, code;
    if (fields >> time >> direction >> header >> length >> code && direction == "rx") lastRequest = code;
  }
  EXPECT_EQ(lastRequest, "71");
}

// One backup on several boxes: only its firmware, each box keeping its own
// setup record (MAC and addresses).
TEST_F(StationEndToEnd, OneBackupGoesIntoSeveralBoxesAsFirmwareOnly) {
  SimProcess& a = Box("a", "10000101");
  SimProcess& b = Box("b", "10000201");
  std::ofstream(files.File("plan.csv")) << "serial,ip,mask,gateway,host,config\n"
                                        << "10000101,10.0.0.11,255.255.255.0,10.0.0.1,10.0.0.9,a.cfg\n"
                                        << "10000201,10.0.0.12,255.255.255.0,10.0.0.1,10.0.0.9,b.cfg\n";
  CliResult r = Cli({"--port", a.Port(), "--port", b.Port(), "--plan", files.File("plan.csv"), "update", "transmit"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::string saved = state.File("a.s19");
  r = Cli({"--port", a.Port(), "backup", saved});
  ASSERT_EQ(r.exitStatus, 0) << r.err;

  CliResult refused = Cli({"--port", a.Port(), "--port", b.Port(), "--other-box", "--yes", "restore", saved});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.out, "") << "no box was touched";
  EXPECT_NE(refused.err.find("give --firmware-only"), std::string::npos) << refused.err;

  r = Cli({"--port", a.Port(), "--port", b.Port(), "--other-box", "--firmware-only", "--yes", "restore", saved,
           "verify"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  zev5sim::Device boxA = Stopped("a"), boxB = Stopped("b");
  // Each keeps its own MAC address (made from its serial number's first six
  // digits) and IP address.
  EXPECT_EQ(boxA.FlashByte(0x1008000 + 5), 0x01);
  EXPECT_EQ(boxB.FlashByte(0x1008000 + 5), 0x02);
  EXPECT_EQ(boxA.FlashByte(0x1008000 + 11), 11);
  EXPECT_EQ(boxB.FlashByte(0x1008000 + 11), 12);
}

// Hot swap on one port: a box is served once however often its loader
// answers; another box is served, and so is the first once it has left
// and come back.
TEST_F(StationEndToEnd, WatchServesEachBoxThatComesOnceAndASwappedBoxAgain) {
  const std::string link = state.File("bay1");
  const std::string transcript = state.File("first.transcript");
  Box("first", "10000001", {"--link", link, "--transcript", transcript});
  enum Stage { kFirst, kSwapping, kSecond, kFirstAgain, kDone };
  std::atomic<int> stage{kFirst};
  std::thread swapper;
  bool interrupted = false;
  auto served = [](const std::string& out, const std::string& serial) {
    size_t n = 0;
    for (size_t at = out.find("box " + serial + ": "); at != std::string::npos; at = out.find("box " + serial + ": ", at + 1)) ++n;
    return n;
  };
  // The Identify probes ('d') the first box got after it was handed back
  // (StartFirmware, 'q'), each in a round of Connect of its own.
  struct AfterHandBack {
    bool handedBack = false;
    size_t probes = 0;
  };
  auto afterHandBack = [&] {
    AfterHandBack a;
    for (const std::string& line : Lines(ReadFile(transcript))) {
      std::istringstream fields(line);
      double time = 0;
      std::string direction, header, length, code;
      if (!(fields >> time >> direction >> header >> length >> code) || direction != "rx") continue;
      if (length == "01" && code == "71") {
        a.handedBack = true;
      } else if (a.handedBack && length == "01" && code == "64") {
        ++a.probes;
      }
    }
    return a;
  };
  // Times on this process's own clock: every probe the first box got began
  // after the run started and before the box was stopped.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point runStarted = Clock::now();
  Clock::time_point firstStopped{};
  std::vector<std::string> args = Common();
  args.insert(args.end(), {"--port", link, "--watch", "--record-append", state.File("runs.jsonl"), "update"});
  CliResult r = RunCli(args, config.Path(), [&](const std::string& out) {
    if (stage == kFirst && served(out, "10000001") == 1) {
      // Its loader still answers: the probes that follow see it and leave
      // it alone. It stays for two of them and a while longer, then it is
      // swapped for another box.
      stage = kSwapping;
      swapper = std::thread([&] {
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(30);
        std::optional<Clock::time_point> firstProbeSeen;
        while (Clock::now() < giveUp) {
          const size_t probes = afterHandBack().probes;
          if (probes >= 1 && !firstProbeSeen) firstProbeSeen = Clock::now();
          if (probes >= 2 && Clock::now() - *firstProbeSeen >= std::chrono::milliseconds(1500)) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sims["first"]->Stop();
        firstStopped = Clock::now();
        Box("second", "10000002", {"--link", link});
        stage = kSecond;
      });
    } else if (stage == kSecond && served(out, "10000002") == 1) {
      sims["second"]->Stop();
      Box("first", "10000001", {"--link", link});
      stage = kFirstAgain;
    } else if (stage == kFirstAgain && served(out, "10000001") == 2) {
      stage = kDone;
      interrupted = ::kill(RunningCliPid(), SIGINT) == 0;
    }
  });
  if (swapper.joinable()) swapper.join();
  ASSERT_TRUE(interrupted) << "stage " << stage << "\n" << r.out << r.err;
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.out.find(link + ": box 10000001: passed ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(link + ": box 10000002: passed ("), std::string::npos) << r.out;
  // The second time the first box already has the newest versions.
  EXPECT_NE(r.out.find(link + ": box 10000001: already up to date"), std::string::npos) << r.out;
  // The first box came twice: one box, two runs; the session's span is named.
  ASSERT_FALSE(r.OutLines().empty());
  const std::string totals = r.OutLines().back();
  EXPECT_EQ(totals.rfind("session 20", 0), 0u) << totals;
  EXPECT_NE(totals.find(": 2 boxes, 3 runs: 3 passed, 0 failed (1 already up to date)"), std::string::npos) << totals;
  EXPECT_EQ(Lines(ReadFile(state.File("runs.jsonl"))).size(), 3u);

  // Once served and handed back, the first box was only asked who it is,
  // again while it stayed, and no more than once a second: the probes are
  // counted against the time it was there at all (from the run's start to
  // its stop, on this process's clock), which no lateness of this process,
  // the tool's or the simulator's can shorten.
  const AfterHandBack a = afterHandBack();
  ASSERT_TRUE(a.handedBack);
  EXPECT_GE(a.probes, 2u) << "the port was asked again while the box stayed";
  const double thereSeconds = std::chrono::duration<double>(firstStopped - runStarted).count();
  EXPECT_LE(static_cast<double>(a.probes), thereSeconds + 1)
      << a.probes << " probes in " << thereSeconds << " s: more than one a second";

  CliResult history = RunCli({"history", "10000001", state.File("runs.jsonl")}, config.Path());
  EXPECT_EQ(history.exitStatus, 0) << history.err;
  ASSERT_EQ(history.OutLines().size(), 2u) << history.out;
  // Newest first: the visit that found the box up to date.
  EXPECT_NE(history.OutLines()[0].find("firmware 1.02 -> 1.02"), std::string::npos) << history.out;
  EXPECT_NE(history.OutLines()[0].find("passed: update (up to date)"), std::string::npos) << history.out;
  EXPECT_NE(history.OutLines()[1].find("firmware - -> 1.02"), std::string::npos) << history.out;
  EXPECT_NE(history.OutLines()[1].find(link), std::string::npos) << history.out;
}

// On a watch a second box of one serial number is refused as well while
// the first is at work, and not asked again while it stays; once the first
// box's run has ended, that box is served on whichever port it is moved to.
TEST_F(StationEndToEnd, WatchRefusesABoxWhoseSerialIsAtWorkAndServesABoxMovedAfterItsRun) {
  const std::map<std::string, std::string> links = {{"a", state.File("bay1")}, {"b", state.File("bay2")}};
  std::map<std::string, std::string> asItCame;
  for (const auto& [name, link] : links) {
    asItCame[name] = AsItComes(name, "10000001", {"--firmware-value", "0x2965", "--logic-value", "8002"});
    Box(name, "10000001", {"--link", link, "--work-ms", "h:300"});
  }
  enum Stage { kBoth, kRefusedLeaving, kMoved, kDone };
  std::atomic<int> stage{kBoth};
  std::string served, refused;
  std::string refusedState;
  auto notes = [](const std::string& out, const std::string& start) {
    size_t n = 0;
    for (size_t at = out.find(start); at != std::string::npos; at = out.find(start, at + 1)) ++n;
    return n;
  };
  bool interrupted = false;
  auto interrupt = [&] { interrupted = ::kill(RunningCliPid(), SIGINT) == 0; };
  std::vector<std::string> args = Common();
  args.insert(args.end(), {"--port", links.at("a"), "--port", links.at("b"), "--watch", "--record-append",
                           state.File("runs.jsonl"), "update"});
  CliResult r = RunCli(args, config.Path(), [&](const std::string& out) {
    if (stage == kBoth) {
      if (notes(out, links.at("a") + ": box 10000001: ") == 0 || notes(out, links.at("b") + ": box 10000001: ") == 0) {
        return;
      }
      const bool aPassed = notes(out, links.at("a") + ": box 10000001: passed (") == 1;
      const bool bPassed = notes(out, links.at("b") + ": box 10000001: passed (") == 1;
      if (aPassed == bPassed) {
        stage = kDone;
        interrupt();
        return;
      }
      served = aPassed ? "a" : "b";
      refused = aPassed ? "b" : "a";
      // Its port vanishes with it.
      sims[refused]->Stop();
      refusedState = ReadFile(state.File(refused + ".state"));
      stage = kRefusedLeaving;
    } else if (stage == kRefusedLeaving &&
               notes(out, links.at(refused) + ": the box 10000001 has left (the port is gone)") == 1) {
      sims[served]->Stop();
      Box(served, "10000001", {"--link", links.at(refused)});
      stage = kMoved;
    } else if (stage == kMoved && notes(out, links.at(refused) + ": box 10000001: ") == 2) {
      stage = kDone;
      interrupt();
    }
  });
  ASSERT_TRUE(interrupted) << "stage " << stage << "\n" << r.out << r.err;
  ASSERT_FALSE(served.empty()) << "both boxes were served at once:\n" << r.out;
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  EXPECT_NE(r.out.find(links.at(refused) + ": box 10000001: connect failed: serial 10000001 is being served on " +
                       links.at(served) + " while the box on " + links.at(refused) + " reports it too"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(notes(r.out, links.at(refused) + ": box 10000001: connect failed: "), 1u) << "refused once: " << r.out;
  EXPECT_EQ(refusedState, asItCame[refused]) << "the refused box is as it came";
  // Moved after its run, the box served first is served on the other port.
  EXPECT_NE(r.out.find(links.at(refused) + ": box 10000001: already up to date ("), std::string::npos) << r.out;
  // Counted by serial number, the two boxes are one; the runs are three.
  EXPECT_NE(r.out.find(": 1 box, 3 runs: 2 passed, 1 failed (1 already up to date)"), std::string::npos) << r.out;
  std::vector<int> exits;
  for (const std::string& line : Lines(ReadFile(state.File("runs.jsonl")))) {
    std::optional<JsonDocument> doc = ParseJson(line);
    ASSERT_TRUE(doc.has_value()) << line;
    exits.push_back(doc->at("exit").get<int>());
  }
  std::sort(exits.begin(), exits.end());
  EXPECT_EQ(exits, (std::vector<int>{0, 0, 1}));
}

// Two stations appending to one record file at the same time: every line
// stays one whole record.
TEST_F(StationEndToEnd, RecordsAppendedByTwoProcessesAtOnceStayWholeLines) {
  const std::string records = state.File("runs.jsonl");
  std::vector<pid_t> pids;
  std::vector<std::vector<std::string>> argvs;
  for (int station = 0; station < 2; ++station) {
    std::vector<std::string> args = {CliExecutable()};
    const std::vector<std::string> common = Common();
    args.insert(args.end(), common.begin(), common.end());
    for (int box = 0; box < 3; ++box) {
      const std::string name = "s" + std::to_string(station) + "b" + std::to_string(box);
      args.insert(args.end(), {"--port", Box(name, "2000000" + std::to_string(station * 3 + box)).Port()});
    }
    args.insert(args.end(), {"--record-append", records, "current"});
    argvs.push_back(args);
  }
  for (auto& args : argvs) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const std::string env = "XDG_CONFIG_HOME=" + config.Path();
    std::vector<char*> envp = {const_cast<char*>(env.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::vector<std::string> lines = Lines(ReadFile(records));
  ASSERT_EQ(lines.size(), 6u);
  std::set<std::string> serials;
  for (const std::string& line : lines) {
    std::optional<JsonDocument> doc = ParseJson(line);
    ASSERT_TRUE(doc.has_value()) << line;
    serials.insert(doc->at("after").at("serial").get<std::string>());
  }
  EXPECT_EQ(serials.size(), 6u);
}

// A box that dropped off during its update and came straight back on the
// same port (its adapter never went) has left and is served again, though
// it reports the serial number just served.
TEST_F(StationEndToEnd, WatchServesABoxThatCameBackAfterItsConnectionWasLost) {
  WriteFile(files.File("ZVFWIMG5.102"), FirmwareImage102(600));
  SimProcess& first = Box("first", "10000001", {"--pace"});
  SimProcess& back = Box("back", "10000001");
  const std::string bay = state.File("bay1");
  ASSERT_EQ(::symlink(first.Port().c_str(), bay.c_str()), 0);
  const std::string log = state.File("runs.jsonl");
  bool dropped = false, interrupted = false;
  std::vector<std::string> args = Common();
  args.insert(args.end(), {"--port", bay, "--watch", "--record-append", log, "update"});
  CliResult r = RunCli(
      args, config.Path(),
      [&](const std::string& out) {
        if (!dropped && out.find(bay + ": Firmware: Programming Flash ... ( ") != std::string::npos) {
          // The bay leads to the box as it comes back before this one drops off.
          const std::string next = state.File("bay1.next");
          dropped = ::symlink(back.Port().c_str(), next.c_str()) == 0 && ::rename(next.c_str(), bay.c_str()) == 0;
          sims["first"]->Kill();
        } else if (dropped && !interrupted && out.find(bay + ": box 10000001: passed") != std::string::npos) {
          interrupted = ::kill(RunningCliPid(), SIGINT) == 0;
        }
      },
      60000);
  ASSERT_TRUE(interrupted) << r.out << r.err;
  EXPECT_NE(r.out.find(bay + ": the box 10000001 has left (the connection was lost)"), std::string::npos) << r.out;
  const std::vector<std::string> records = Lines(ReadFile(log));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(ParseJson(records[0])->at("exit"), 3);
  EXPECT_EQ(ParseJson(records[1])->at("exit"), 0);
  EXPECT_NE(Stopped("back").StoredFirmwareValue(), 0) << "updated when it came back";
  // The lost run's status stands beside the pass.
  EXPECT_EQ(r.exitStatus, 3) << r.err;
}

namespace {

// The table as the terminal last showed it: from its header to its last
// line, the lines of the summary below it left out.
std::vector<std::string> LastTable(const std::vector<std::string>& screen) {
  std::vector<std::string> table;
  for (const std::string& line : screen) {
    if (line.rfind("PORT ", 0) == 0 && line.find("DONE") != std::string::npos) break;
    if (line.rfind("PORT ", 0) == 0 && line.find("RESULT") != std::string::npos) table.clear();
    table.push_back(line);
  }
  while (!table.empty() && table.back().empty()) table.pop_back();
  return table;
}

size_t Count(const std::vector<std::string>& lines, const std::string& start) {
  return static_cast<size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
}

}  // namespace

// Eight adapters named by /dev/serial/by-id differ deep inside their long
// names: on 80 columns each row still says which port it is, and a failed
// box's code stands whole.
TEST_F(StationEndToEnd, AtEightyColumnsEveryRowNamesItsPortAndItsResult) {
  const std::string byId = state.File("by-id");
  std::filesystem::create_directory(byId);
  std::vector<std::string> args = Common();
  std::vector<std::string> links;
  for (int i = 0; i < 3; ++i) {
    const std::string tag(1, static_cast<char>('A' + i));
    std::vector<std::string> faults;
    if (i == 1) faults = {"--fail-program", "0x1080040"};
    SimProcess& box = Box("box" + tag, "2001000" + std::to_string(i), faults);
    links.push_back(byId + "/usb-FTDI_FT232R_USB_UART_A50285B" + tag + "-if00-port0");
    ASSERT_EQ(::symlink(box.Port().c_str(), links.back().c_str()), 0);
    args.insert(args.end(), {"--port", links.back()});
  }
  args.push_back("update");
  CliSetting terminal;
  terminal.output = CliSetting::Output::kTerminal;
  terminal.columns = 80;
  terminal.rows = 24;
  terminal.errorsToTerminal = true;
  CliResult r = RunCli(args, config.Path(), terminal);
  EXPECT_EQ(r.exitStatus, 1) << r.out;
  const std::vector<std::string> table = LastTable(ScreenLines(r.out));
  ASSERT_EQ(table.size(), 4u) << r.out;
  for (const std::string& line : table) {
    EXPECT_LT(CharacterCount(line), 80) << line;
    std::cout << "    " << line << '\n';
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(table[1 + i].find("B" + std::string(1, static_cast<char>('A' + i)) + "-if00"), std::string::npos)
        << table[1 + i];
  }
  const size_t resultAt = table[0].find("RESULT");
  ASSERT_NE(resultAt, std::string::npos);
  EXPECT_EQ(table[1].substr(resultAt), "passed");
  EXPECT_NE(table[2].find("(-4007)", resultAt), std::string::npos) << table[2];
  EXPECT_NE(table[2].find("run update again", resultAt), std::string::npos) << table[2];
}

// The first Ctrl-C is shown as the table's last line, never drawn over, and
// the table is not pushed down by a line of its own that would leave a
// copy of it above.
TEST_F(StationEndToEnd, TheFirstCtrlCShowsOnTheTableAndLeavesNoCopyOfIt) {
  WriteFile(files.File("ZVFWIMG5.102"), FirmwareImage102(600));
  SimProcess& a = Box("a", "10000001", {"--pace"});
  SimProcess& b = Box("b", "10000002", {"--pace"});
  std::vector<std::string> args = Common();
  args.insert(args.end(), {"--port", a.Port(), "--port", b.Port(), "update"});
  CliSetting terminal;
  terminal.output = CliSetting::Output::kTerminal;
  terminal.columns = 100;
  terminal.rows = 30;
  terminal.errorsToTerminal = true;
  bool interrupted = false;
  CliResult r = RunCli(args, config.Path(), terminal, [&](const std::string& out) {
    const std::vector<std::string> table = LastTable(ScreenLines(out));
    if (!interrupted && Count(table, "/dev/") == 2 &&
        std::all_of(table.begin() + 1, table.end(),
                    [](const std::string& l) { return l.find("Programming Flash") != std::string::npos; })) {
      interrupted = ::kill(RunningCliPid(), SIGINT) == 0;
    }
  });
  ASSERT_TRUE(interrupted) << r.out;
  EXPECT_EQ(r.exitStatus, 130);
  const std::vector<std::string> screen = ScreenLines(r.out);
  EXPECT_EQ(Count(screen, "PORT "), 2u) << "the table and the summary, nothing else:\n" << r.out;
  const std::vector<std::string> table = LastTable(screen);
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(table.back(), "stopping: every box after its request on the wire \xE2\x80\x94 Ctrl-C again quits at once");
  for (const std::string& line : screen) {
    EXPECT_EQ(line.find("zevlink-cli: stopping after the request"), std::string::npos) << line;
  }
}

// A shift ends with `q` on the terminal: no new box is taken, the box at
// work finishes its commands, the summary counts the session, the exit
// status is the boxes', and the terminal gets its own mode back.
TEST_F(StationEndToEnd, QEndsAWatchAfterTheBoxesAtWorkAndGivesTheTerminalBack) {
  // The slow box takes its time programming each block of its flash: the
  // quick one has passed meanwhile.
  SimProcess& slow = Box("slow", "10000001", {"--work-ms", "h:250"});
  SimProcess& quick = Box("quick", "10000002");
  std::vector<std::string> args = Common();
  args.insert(args.end(), {"--port", slow.Port(), "--port", quick.Port(), "--watch", "update"});
  CliSetting terminal;
  terminal.output = CliSetting::Output::kTerminal;
  terminal.columns = 120;
  terminal.rows = 30;
  terminal.inputFromTerminal = true;
  bool typed = false;
  CliResult r = RunCli(
      args, config.Path(), terminal,
      [&](const std::string& out) {
        const std::vector<std::string> table = LastTable(ScreenLines(out));
        if (typed || table.size() < 3) return;
        if (table[1].find("Programming Flash") != std::string::npos && table[2].find("passed") != std::string::npos) {
          typed = TypeAtRunningCli("q");
        }
      },
      60000);
  ASSERT_TRUE(typed) << r.out;
  EXPECT_EQ(r.exitStatus, 0) << r.out;
  const std::vector<std::string> screen = ScreenLines(r.out);
  const std::vector<std::string> table = LastTable(screen);
  ASSERT_GE(table.size(), 4u) << r.out;
  EXPECT_NE(table[1].find("finished"), std::string::npos) << table[1];
  EXPECT_NE(table[1].find("passed"), std::string::npos) << table[1];
  EXPECT_EQ(table[3].rfind("since ", 0), 0u) << table[3];
  EXPECT_NE(table[3].find(": 2 boxes, 2 runs: 2 passed, 0 failed"), std::string::npos) << table[3];
  EXPECT_EQ(table.back().rfind("finishing: no new box is taken", 0), 0u) << table.back();
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen.back().rfind("session 20", 0), 0u) << screen.back();
  EXPECT_NE(screen.back().find(": 2 boxes, 2 runs: 2 passed, 0 failed"), std::string::npos) << screen.back();
  EXPECT_NE(Stopped("slow").StoredFirmwareValue(), 0) << "its update was let finish";
  ASSERT_NE(r.terminalLocalModes, -1);
  EXPECT_EQ(r.terminalLocalModes & (ICANON | ECHO), static_cast<long>(ICANON | ECHO));
}

// `q` then Ctrl-C: the Ctrl-C keeps its meaning and stops the box at work
// at its next transaction; a `q` typed with Enter is taken as well.
TEST_F(StationEndToEnd, CtrlCAfterQStillStopsTheBoxesAtWork) {
  WriteFile(files.File("ZVFWIMG5.102"), FirmwareImage102(200));
  SimProcess& slow = Box("slow", "10000001", {"--pace"});
  std::vector<std::string> args = Common();
  args.insert(args.end(), {"--port", slow.Port(), "--watch", "update"});
  CliSetting terminal;
  terminal.output = CliSetting::Output::kTerminal;
  terminal.columns = 120;
  terminal.rows = 30;
  terminal.inputFromTerminal = true;
  int stage = 0;
  CliResult r = RunCli(
      args, config.Path(), terminal,
      [&](const std::string& out) {
        const std::vector<std::string> table = LastTable(ScreenLines(out));
        if (stage == 0 && table.size() >= 2 && table[1].find("Programming Flash") != std::string::npos) {
          stage = TypeAtRunningCli("q\r") ? 1 : -1;
        } else if (stage == 1 && !table.empty() && table.back().rfind("finishing:", 0) == 0) {
          stage = ::kill(RunningCliPid(), SIGINT) == 0 ? 2 : -1;
        }
      },
      60000);
  ASSERT_EQ(stage, 2) << r.out;
  EXPECT_EQ(r.exitStatus, 130) << r.out;
  EXPECT_NE(r.out.find("interrupted: firmware erased: run update again"), std::string::npos) << r.out;
  EXPECT_EQ(r.terminalLocalModes & (ICANON | ECHO), static_cast<long>(ICANON | ECHO));
}

// SIGTERM, as a service manager stops a service, ends a watch as `q` does;
// outside a watch it stops the boxes as Ctrl-C does.
TEST_F(StationEndToEnd, SigtermEndsAWatchAfterTheBoxesAtWork) {
  for (const bool watch : {true, false}) {
    SCOPED_TRACE(watch ? "--watch" : "no --watch");
    // Slow only in programming its flash, where the signal comes.
    SimProcess& slow = Box(watch ? "watched" : "once", "10000001", {"--work-ms", "h:250"});
    std::vector<std::string> args = {"--port", slow.Port(), "--port", Box("other", "10000002").Port(), "update"};
    if (watch) args.insert(args.begin(), "--watch");
    bool sent = false;
    CliResult r = Cli(args, [&](const std::string& out) {
      const bool otherDone = !watch || out.find(": box 10000002: passed (") != std::string::npos;
      if (!sent && otherDone && out.find(slow.Port() + ": Firmware: Programming Flash ... ( ") != std::string::npos) {
        sent = ::kill(RunningCliPid(), SIGTERM) == 0;
      }
    });
    ASSERT_TRUE(sent) << r.out << r.err;
    if (watch) {
      EXPECT_EQ(r.exitStatus, 0) << r.err;
      EXPECT_TRUE(r.ErrHas("zevlink-cli: finishing: no new box is taken; the boxes at work finish their commands"))
          << r.err;
      EXPECT_NE(r.out.find(slow.Port() + ": box 10000001: passed ("), std::string::npos) << r.out;
      EXPECT_NE(r.OutLines().back().find(": 2 boxes, 2 runs: 2 passed, 0 failed"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.exitStatus, 130) << r.err;
      EXPECT_TRUE(r.ErrHas(slow.Port() + ": zevlink-cli: interrupted: firmware erased: run update again")) << r.err;
    }
    sims["other"].reset();
  }
}

}  // namespace
}  // namespace zev::testing
