// The members an audit reads first in records of real runs, and history
// and report reading those records back: zevlink-cli against zev5-sim.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <fstream>
#include <set>

#include "files/sha256.h"
#include "setup/setup_addresses.h"
#include "sim/device.h"
#include "sim/state_file.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/json_document.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sim_process.h"

namespace zev::testing {
namespace {

class RecordAuditEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(CliExecutable().empty());
    WriteFile(files.File("ZVFWIMG5.102"), FirmwareImage102(600));
    WriteFile(files.File("ZVLOGIC0.003"), JedecFile());
  }
  SimProcess& Box(const std::string& serial, std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--serial", serial, "--state", state.File(serial + ".state")});
    sims.push_back(std::make_unique<SimProcess>(args));
    EXPECT_TRUE(sims.back()->Started()) << sims.back()->ErrorOutput();
    return *sims.back();
  }
  CliResult Cli(std::vector<std::string> args, const std::function<void(const std::string&)>& onOutput = {}) {
    std::vector<std::string> all = {"--speed", "115200", "--files", files.Path(), "--record-append", Runs()};
    all.insert(all.end(), args.begin(), args.end());
    return RunCli(all, config.Path(), onOutput);
  }
  std::string Runs() { return state.File("runs.jsonl"); }
  std::vector<JsonDocument> Records() {
    std::vector<JsonDocument> records;
    for (const std::string& line : Lines(ReadFile(Runs()))) {
      std::optional<JsonDocument> doc = ParseJson(line);
      EXPECT_TRUE(doc.has_value()) << line;
      if (doc) records.push_back(*doc);
    }
    return records;
  }

  TempDir config, files, state;
  std::vector<std::unique_ptr<SimProcess>> sims;
};

// "2026-03-01T10:00:00Z" to seconds: the records' own form, which sorts as text.
long long Seconds(const std::string& t) {
  std::tm tm{};
  strptime(t.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  return static_cast<long long>(timegm(&tm));
}

// Three boxes: one passes (and is served again), one fails, one is stopped
// and then passes. The records say who, where and how long; history tells
// the stop from the failure; report's figures are those counted here from
// the records the runs wrote.
TEST_F(RecordAuditEndToEnd, RecordsOfRealRunsGiveTheFiguresOfTheReport) {
  // A small image, boxes that listen at the run's speed from the start, and
  // a box slow only where the stop must land: programming its flash.
  WriteFile(files.File("ZVFWIMG5.102"), FirmwareImage102());
  SimProcess& good = Box("30000001", {"--speed", "115200"});
  SimProcess& failing = Box("30000002", {"--speed", "115200", "--fail-program", "0x1080040"});
  SimProcess& slow = Box("30000003", {"--speed", "115200", "--work-ms", "h:150"});

  ScopedEnv fromEnvironment("ZEVLINK_OPERATOR", "night shift");
  EXPECT_EQ(Cli({"--port", good.Port(), "--verify", "update"}).exitStatus, 0);
  EXPECT_EQ(Cli({"--port", failing.Port(), "--operator", "Jo, \"the\" tester", "update"}).exitStatus, 1);
  bool interrupted = false;
  const CliResult stopped = Cli({"--port", slow.Port(), "update"}, [&](const std::string& out) {
    if (!interrupted && out.find("Firmware: Programming Flash ... ( ") != std::string::npos) {
      interrupted = ::kill(RunningCliPid(), SIGINT) == 0;
    }
  });
  ASSERT_TRUE(interrupted) << stopped.out << stopped.err;
  EXPECT_EQ(stopped.exitStatus, 130) << stopped.err;
  EXPECT_EQ(Cli({"--port", slow.Port(), "update"}).exitStatus, 0);
  EXPECT_EQ(Cli({"--port", good.Port(), "update"}).exitStatus, 0);

  const std::vector<JsonDocument> records = Records();
  ASSERT_EQ(records.size(), 5u);
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::set<std::string> ids, sessions;
  for (const JsonDocument& r : records) {
    EXPECT_EQ(r.at("format"), 2);
    ids.insert(r.at("id").get<std::string>());
    sessions.insert(r.at("session").get<std::string>());
    EXPECT_EQ(r.at("host"), host);
    EXPECT_TRUE(r.at("plan").is_null());
    for (const JsonDocument& c : r.at("commands")) {
      EXPECT_TRUE(c.at("seconds").is_number_float() || c.at("seconds").is_number()) << c.dump();
      EXPECT_GE(c.at("seconds").get<double>(), 0.0);
    }
  }
  EXPECT_EQ(ids.size(), 5u) << "each record its own id";
  EXPECT_EQ(sessions.size(), 5u) << "each single run its own session";
  EXPECT_EQ(records[0].at("operator"), "night shift");
  EXPECT_EQ(records[1].at("operator"), "Jo, \"the\" tester") << "the option wins over the environment";
  // The image was read back with --verify, and not without it on a clean line.
  EXPECT_EQ(records[0].at("commands")[1].at("read_back"), true);
  EXPECT_EQ(records[3].at("commands")[1].at("read_back"), false);
  EXPECT_TRUE(records[4].at("commands")[1].at("read_back").is_null()) << "nothing programmed: " << records[4].dump();

  const CliResult history = RunCli({"history", "30000003", Runs()}, config.Path());
  EXPECT_EQ(history.exitStatus, 0) << history.err;
  ASSERT_EQ(history.OutLines().size(), 2u) << history.out;
  EXPECT_NE(history.OutLines()[0].find("passed: update (updated)"), std::string::npos) << history.out;
  EXPECT_NE(history.OutLines()[1].find("  stopped: update"), std::string::npos) << history.out;
  const CliResult failedHistory = RunCli({"history", "30000002", Runs()}, config.Path());
  EXPECT_NE(failedHistory.out.find("  failed: update"), std::string::npos) << failedHistory.out;

  // The figures as counted from the records, by their UTC day.
  struct Counted {
    std::set<std::string> boxes;
    int runs = 0, passed = 0, failed = 0, stopped = 0, firstPassed = 0, firstBoxes = 0;
    std::vector<long long> durations;
  };
  std::map<std::string, Counted> days;
  std::map<std::string, const JsonDocument*> first;
  for (const JsonDocument& r : records) {
    const std::string serial = r.at("before").at("serial").get<std::string>();
    Counted& day = days[r.at("started").get<std::string>().substr(0, 10)];
    day.boxes.insert(serial);
    ++day.runs;
    const int exit = r.at("exit").get<int>();
    if (exit == 0) {
      ++day.passed;
      day.durations.push_back(Seconds(r.at("finished")) - Seconds(r.at("started")));
    } else if (exit == 130) {
      ++day.stopped;
    } else {
      ++day.failed;
    }
    if (first.emplace(serial, &r).second) {
      Counted& firstDay = day;
      if (exit != 130) ++firstDay.firstBoxes;
      if (exit == 0) ++firstDay.firstPassed;
    }
  }
  const CliResult report = RunCli({"report", "--json", Runs()}, config.Path());
  ASSERT_EQ(report.exitStatus, 0) << report.err;
  const std::optional<JsonDocument> doc = ParseJson(report.out);
  ASSERT_TRUE(doc) << report.out;
  ASSERT_EQ(doc->at("groups").size(), days.size()) << report.out;
  size_t i = 0;
  for (auto& [day, c] : days) {
    const JsonDocument& g = doc->at("groups")[i++];
    EXPECT_EQ(g.at("key"), day);
    EXPECT_EQ(g.at("boxes"), c.boxes.size());
    EXPECT_EQ(g.at("runs"), c.runs);
    EXPECT_EQ(g.at("passed"), c.passed);
    EXPECT_EQ(g.at("failed"), c.failed);
    EXPECT_EQ(g.at("stopped"), c.stopped);
    EXPECT_EQ(g.at("first_pass").at("passed"), c.firstPassed);
    EXPECT_EQ(g.at("first_pass").at("boxes"), c.firstBoxes);
    std::sort(c.durations.begin(), c.durations.end());
    const size_t n = c.durations.size();
    const double median = n % 2 == 1 ? c.durations[n / 2] : (c.durations[n / 2 - 1] + c.durations[n / 2]) / 2.0;
    EXPECT_DOUBLE_EQ(g.at("median_seconds").get<double>(), median);
  }
  const JsonDocument& all = doc->at("all");
  EXPECT_EQ(all.at("boxes"), 3);
  EXPECT_EQ(all.at("runs"), 5);
  EXPECT_EQ(all.at("stopped"), 1);
  EXPECT_EQ(all.at("failed"), 1);
  // 30000001 passed first; 30000002 failed; 30000003's first run was a stop.
  EXPECT_EQ(all.at("first_pass").at("passed"), 1);
  EXPECT_EQ(all.at("first_pass").at("boxes"), 2);
  ASSERT_EQ(all.at("failures").size(), 1u);
  EXPECT_EQ(all.at("failures")[0].at("command"), "update");

  // The same figures by station, as CSV: the host is the key.
  const CliResult csv = RunCli({"report", "--csv", "--by", "station", Runs()}, config.Path());
  EXPECT_EQ(csv.exitStatus, 0) << csv.err;
  EXPECT_NE(csv.out.find("group," + std::string(host) + ",3,5,3,1,1,1,2,0.5000,"), std::string::npos) << csv.out;
}

// With a plan and no configuration host, the record names the plan as read
// and the row given, and the digests of the images transmit stored: those
// of the bytes the box's flash holds.
TEST_F(RecordAuditEndToEnd, APlanRowAndTheStoredConfigurationAreInTheRecord) {
  SimProcess& box = Box("30000021");
  std::ofstream(files.File("regs.txt")) << "R1 = 5\n";
  const std::string config = "[REGS]\nFILE $regs.txt\n";
  std::ofstream(files.File("box.cfg")) << config;
  const std::string plan = "serial,ip,mask,gateway,host,config\n\n30000021,10.0.0.21,255.255.255.0,,," +
                           files.File("box.cfg") + "\n";
  std::ofstream(files.File("plan.csv")) << plan;
  const CliResult r = Cli({"--port", box.Port(), "--plan", files.File("plan.csv"), "transmit"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<JsonDocument> records = Records();
  ASSERT_EQ(records.size(), 1u);
  const JsonDocument& p = records[0].at("plan");
  EXPECT_EQ(p.at("file"), files.File("plan.csv"));
  EXPECT_EQ(p.at("sha256"), Sha256Hex(plan));
  EXPECT_EQ(p.at("line"), 3);
  EXPECT_EQ(p.at("row").at("ip"), "10.0.0.21");
  EXPECT_EQ(p.at("row").at("config"), files.File("box.cfg"));

  const JsonDocument& stored = records[0].at("commands").back().at("stored");
  ASSERT_TRUE(stored.is_object()) << records[0].dump();
  EXPECT_EQ(stored.at("config").at("bytes"), config.size());
  EXPECT_EQ(stored.at("config").at("sha256"), Sha256Hex(config));
  sims.back()->Stop();
  zev5sim::Device flash;
  std::string error;
  ASSERT_TRUE(zev5sim::LoadState(state.File("30000021.state"), flash, error)) << error;
  for (const auto& [name, address] : {std::pair{"config", kConfigImageAddress}, std::pair{"registers", kRegisterImageAddress}}) {
    const size_t bytes = stored.at(name).at("bytes").get<size_t>();
    ASSERT_GT(bytes, 0u) << name;
    std::string written;
    for (size_t i = 0; i < bytes; ++i) written += static_cast<char>(flash.FlashByte(address + static_cast<uint32_t>(i)));
    EXPECT_EQ(stored.at(name).at("sha256"), Sha256Hex(written)) << name;
  }
}

// A station's boxes share one session; each record has its own id.
TEST_F(RecordAuditEndToEnd, AStationsBoxesShareOneSession) {
  SimProcess& a = Box("30000011");
  SimProcess& b = Box("30000012");
  const CliResult r = Cli({"--port", a.Port(), "--port", b.Port(), "connect"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<JsonDocument> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("session"), records[1].at("session"));
  EXPECT_NE(records[0].at("id"), records[1].at("id"));
}

// An operator name that would forge lines is refused before any box is touched.
TEST_F(RecordAuditEndToEnd, AnOperatorNameWithControlCharactersIsAUsageError) {
  ScopedEnv bad("ZEVLINK_OPERATOR", "evil\nzevlink-cli: passed");
  const CliResult r = RunCli({"--port", "/dev/null", "connect"}, config.Path());
  EXPECT_EQ(r.exitStatus, 2) << r.err;
  EXPECT_TRUE(r.ErrHas("zevlink-cli: ZEVLINK_OPERATOR: the operator's name must not hold control characters")) << r.err;
}

}  // namespace
}  // namespace zev::testing
