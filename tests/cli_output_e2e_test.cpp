// zevlink-cli's word on a run, where it could be lost or wrong: a JSON
// record that standard output or a file does not take, a stop that comes
// when the work is done or is repeated, and what a log or a terminal shows
// of a phase's progress and of Connect's attempts.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_box_fixture.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/json_document.h"
#include "tests/support/sim_process.h"
#include "tests/support/maintenance_files.h"
#include "files/sha256.h"

namespace zev {
namespace {

using testing::JsonDocument;
using testing::LastElement;
using testing::ParseJson;
using testing::CliResult;
using testing::CliSetting;
using testing::TempDir;
using Output = CliSetting::Output;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How many requests the box's transcript shows it received.
int Requests(const std::string& transcript) {
  std::ifstream in(transcript);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += Contains(line, " rx ") ? 1 : 0;
  return n;
}

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class CliOutputEndToEnd : public testing::CliBoxTest {
 protected:
  // As Cli(), with standard output and the user as `setting` says.
  CliResult CliWith(const CliSetting& setting, std::vector<std::string> args,
                    const std::function<void(const std::string&)>& onOutput = {}) {
    std::vector<std::string> all = {"--port", sim ? sim->Port() : "/dev/null", "--speed", "115200", "--files",
                                    files.Path()};
    // A port of the case's own replaces the box's: two would make a station.
    if (std::find(args.begin(), args.end(), "--port") != args.end()) all.erase(all.begin(), all.begin() + 2);
    all.insert(all.end(), args.begin(), args.end());
    return testing::RunCli(all, config.Path(), setting, onOutput);
  }
  TempDir records;
};

TEST_F(CliOutputEndToEnd, AJsonRecordThatStandardOutputDoesNotTakeIsExitFourWithTheCause) {
  StartSim();
  struct Case {
    const char* what;
    Output output;
    std::vector<std::string> args;
    int statusOtherwise;
    std::string cause;
  };
  const Case cases[] = {
      {"a full disk", Output::kFull, {"--json", "connect"}, 0, "No space left on device"},
      {"a reader that has gone", Output::kClosedPipe, {"--json", "connect"}, 0, "Broken pipe"},
      {"a failed command, then a full disk", Output::kFull, {"--json", "--attempts", "1", "--port", "/dev/zev-none", "connect"},
       3, "No space left on device"},
  };
  for (const Case& c : cases) {
    const CliResult taken = CliWith({}, c.args);
    EXPECT_EQ(taken.exitStatus, c.statusOtherwise) << c.what << ": where the record is taken\n" << taken.err;
    EXPECT_TRUE(ParseJson(taken.out).has_value()) << c.what;

    const CliResult lost = CliWith({c.output}, c.args);
    EXPECT_EQ(lost.exitStatus, 4) << c.what << " (-1: killed by a signal)\n" << lost.err;
    ASSERT_FALSE(lost.ErrLines().empty()) << c.what;
    EXPECT_EQ(lost.ErrLines().back(),
              "zevlink-cli: --json: standard output did not take the whole JSON record: " + c.cause)
        << c.what;
  }
}

TEST_F(CliOutputEndToEnd, RecordFileIsReplacedWholeWhileStandardOutputKeepsTheStatusLines) {
  StartSim({"--serial", "12345678"});
  const std::string path = records.File("run.json");
  testing::WriteFile(path, "the record of an earlier run\n");
  const CliResult r = Cli({"--record", path, "current"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Reading current versions passed!")) << r.out;
  EXPECT_FALSE(Contains(r.out, "{")) << r.out;
  const std::optional<JsonDocument> doc = ParseJson(testing::ReadFile(path));
  ASSERT_TRUE(doc.has_value()) << testing::ReadFile(path);
  EXPECT_EQ(doc->at("before").at("serial"), "12345678");
  EXPECT_EQ(LastElement(doc->at("commands")).at("name"), "current");
  EXPECT_EQ(doc->at("exit"), 0);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(records.Path())) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left beside it";
}

// A record that could not be kept is told before any box is touched, not
// after the box was changed; single runs and stations alike.
TEST_F(CliOutputEndToEnd, ARecordFileThatCannotBeWrittenIsRefusedBeforeAnyPortIsOpened) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // The user may read the maintenance and settings directories, not write
  // where the records are. Root may write anywhere: as root, the cases of
  // the user run as nobody.
  for (const std::string& dir : {files.Path(), config.Path()}) ::chmod(dir.c_str(), 0755);
  const std::string kept = records.File("kept.json");
  testing::WriteFile(kept, "earlier\n");
  ::chmod(kept.c_str(), 0444);
  const std::string folder = records.File("a folder");
  std::filesystem::create_directory(folder);
  const std::string fifo = records.File("fifo");
  ASSERT_TRUE(testing::MakeFifo(fifo));
  ::chmod(records.Path().c_str(), 0555);
  StartSim();
  const std::string notWritten = "zevlink-cli: --record: the JSON record could not be written to ";
  const std::string notAppended = "zevlink-cli: --record-append: the JSON record could not be appended to ";
  const std::string missing = records.File("missing/run.json");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool asUser;
    std::string line;
  };
  const Case cases[] = {
      {"--record in a missing folder", {"--record", missing}, false,
       notWritten + missing + ": cannot create a file in " + records.File("missing") + ": No such file or directory"},
      {"--record where the user may not write", {"--record", kept}, true,
       notWritten + kept + ": cannot create a file in " + records.Path() + ": Permission denied"},
      {"--record to a folder", {"--record", folder}, false, notWritten + folder + ": " + folder + " is a directory"},
      {"--record to a named pipe", {"--record", fifo}, false,
       notWritten + fifo + ": " + fifo + " is not a regular file"},
      {"--record-append in a missing folder", {"--record-append", missing}, false,
       notAppended + missing + ": cannot create it in " + records.File("missing") + ": No such file or directory"},
      {"--record-append to a file the user may not write", {"--record-append", kept}, true,
       notAppended + kept + ": Permission denied"},
      {"--record-append of a new file where the user may not write", {"--record-append", records.File("new.jsonl")},
       true, notAppended + records.File("new.jsonl") + ": cannot create it in " + records.Path() + ": Permission denied"},
      {"--record-append to a folder", {"--record-append", folder}, false,
       notAppended + folder + ": it is a directory"},
      {"--record-append to a named pipe", {"--record-append", fifo}, false,
       notAppended + fifo + ": not a regular file"},
      {"a station's --record-append to a folder",
       {"--port", sim->Port(), "--port", "/dev/zev-none", "--record-append", folder}, false,
       notAppended + folder + ": it is a directory"},
  };
  for (const Case& c : cases) {
    CliSetting setting;
    if (c.asUser && ::geteuid() == 0) {
      setting.uid = static_cast<int>(nobody->pw_uid);
      setting.gid = static_cast<int>(nobody->pw_gid);
    }
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--attempts", "1", "current"});
    const CliResult r = CliWith(setting, args);
    EXPECT_EQ(r.exitStatus, 4) << c.what << "\n" << r.err;
    EXPECT_EQ(r.ErrLines(), std::vector<std::string>{c.line + "; no box was touched"}) << c.what;
    EXPECT_EQ(r.out, "") << c.what << ": Connect never began";
  }
  EXPECT_EQ(testing::ReadFile(kept), "earlier\n");
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(records.Path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"kept.json", "a folder", "fifo"})) << "the checks made nothing";
  ::chmod(records.Path().c_str(), 0755);
  EXPECT_EQ(sim->Stop(), 0) << sim->ErrorOutput();
}

// Another program that keeps the record file locked: a child process that
// takes flock(LOCK_EX) on it and holds it until let go. The child does
// nothing a child of a threaded process may not.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(hold, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    const char* name = path.c_str();
    m_pid = ::fork();
    if (m_pid == 0) {
      // Its own copy of the holding end would keep it from ever seeing the end.
      ::close(hold[1]);
      ::close(ready[0]);
      const int fd = ::open(name, O_RDWR | O_CREAT, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) _exit(1);
      if (::write(ready[1], "x", 1) != 1) _exit(1);
      char c;
      while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    m_hold = hold[1];
    char c = 0;
    m_locked = m_pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { Release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  bool Locked() const { return m_locked; }
  void Release() {
    if (m_hold < 0) return;
    ::close(m_hold);
    m_hold = -1;
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }

 private:
  pid_t m_pid = -1;
  int m_hold = -1;
  bool m_locked = false;
};

// The run's records wait for a lock another program holds on their file,
// with the tool's own limit, until it is let go or the wait is stopped. A
// lock kept past the limit is tried in-process, with a shorter limit
// (cli/cli_sim_posix_test.cpp): here it would cost the limit's 10 s.
TEST_F(CliOutputEndToEnd, ARecordFileLockedByAnotherProgramIsWaitedForUntilLetGoOrStopped) {
  const std::string log = records.File("runs.jsonl");
  const std::string waiting = "zevlink-cli: waiting for " + log + ", locked by another program (at most 10 s)";
  const std::string notAppended = "zevlink-cli: --record-append: the JSON record was not appended: " + log + ": ";
  enum class Then { kLetGo, kStop };
  struct Case {
    const char* what;
    Then then;
    int exit;
    std::string lastErr;
  };
  const Case cases[] = {
      {"the lock is let go during the wait", Then::kLetGo, 0, waiting},
      {"Ctrl-C during the wait", Then::kStop, 4,
       notAppended + "locked by another program, and the wait for it was stopped"},
  };
  for (const Case& c : cases) {
    // The box listens at the run's speed from the start: the wait comes
    // after the box was handed back.
    StartSim({"--speed", "115200"});
    testing::WriteFile(log, "{\"earlier\":true}\n");
    LockHolder other(log);
    ASSERT_TRUE(other.Locked()) << c.what;
    std::thread later;
    const CliResult r = Cli({"--record-append", log, "current"}, [&](const std::string& out) {
      // The box handed back is the run's last word before its record.
      if (later.joinable() || !Contains(out, "Starting firmware please wait....")) return;
      const pid_t cli = testing::RunningCliPid();
      if (cli <= 0) return;
      later = std::thread([&other, &c, cli] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (c.then == Then::kLetGo) other.Release();
        if (c.then == Then::kStop) ::kill(cli, SIGINT);
      });
    });
    if (later.joinable()) later.join();
    other.Release();
    EXPECT_EQ(r.exitStatus, c.exit) << c.what << "\n" << r.err;
    EXPECT_TRUE(r.ErrHas(waiting)) << c.what << "\n" << r.err;
    ASSERT_FALSE(r.ErrLines().empty()) << c.what;
    EXPECT_EQ(r.ErrLines().back(), c.lastErr) << c.what;
    const std::vector<std::string> lines = FileLines(log);
    ASSERT_EQ(lines.size(), c.exit == 0 ? 2u : 1u) << c.what;
    if (c.exit == 0) {
      EXPECT_TRUE(ParseJson(lines[1]).has_value()) << c.what;
    }
    sim->Stop();
  }
}

TEST_F(CliOutputEndToEnd, RunsAppendingAtTheSameTimeEachLeaveOneWholeLine) {
  const std::string log = records.File("runs.jsonl");
  testing::WriteFile(log, "{\"earlier\":true}\n");
  // A port name this long makes each record longer than any buffer a writer
  // might cut it into: lines written in pieces would interleave.
  std::string port = "/dev/zev-missing";
  for (int i = 0; i < 19; ++i) port += "/" + std::string(200, static_cast<char>('a' + i));
  constexpr int kRuns = 8;
  std::vector<std::future<CliResult>> runs;
  for (int i = 0; i < kRuns; ++i) {
    runs.push_back(std::async(std::launch::async, [&, i] {
      return testing::RunCli({"--port", port + "/" + std::to_string(i), "--attempts", "1", "--record-append", log,
                              "connect"},
                             config.Path());
    }));
  }
  for (auto& run : runs) {
    const CliResult r = run.get();
    EXPECT_EQ(r.exitStatus, 3) << "no connection; the record was written\n" << r.err;
  }
  const std::vector<std::string> lines = FileLines(log);
  ASSERT_EQ(lines.size(), 1u + kRuns);
  EXPECT_EQ(lines[0], "{\"earlier\":true}");
  std::set<std::string> ports;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_GT(lines[i].size(), 8192u);
    const std::optional<JsonDocument> doc = ParseJson(lines[i]);
    ASSERT_TRUE(doc.has_value()) << "line " << i << " is not one whole record";
    EXPECT_EQ(doc->at("exit"), 3);
    ports.insert(doc->at("port").get<std::string>());
  }
  EXPECT_EQ(ports.size(), static_cast<size_t>(kRuns));
}

TEST_F(CliOutputEndToEnd, AStopThatComesAfterTheCommandPassedSaysTheBoxIsComplete) {
  struct Case {
    const char* what;
    std::vector<std::string> sim;
    std::vector<std::string> args;
    std::string passed;
    std::string state;
  };
  const Case cases[] = {
      {"update", {"--serial", "20012345"}, {"update", "current"}, "Updating firmware and logic passed!",
       "update complete: the box has the newest firmware and logic versions"},
      {"erase", {"--firmware-value", "0x2965"}, {"--yes", "erase", "current"}, "Erasing Flash and EPLD passed!",
       "erase complete: the flash sectors and the logic device are erased"},
  };
  PutMaintenanceFiles();
  const std::string record = records.File("run.json");
  for (const Case& c : cases) {
    std::filesystem::remove(state.File("box.state"));
    // Handing the box back takes its time: the stop comes while it is under way.
    std::vector<std::string> simArgs = c.sim;
    simArgs.insert(simArgs.end(), {"--work-ms", "q:1500"});
    StartSim(simArgs);
    std::vector<std::string> args = {"--record", record};
    args.insert(args.end(), c.args.begin(), c.args.end());
    bool sent = false;
    const CliResult r = Cli(args, [&](const std::string& out) {
      if (!sent && Contains(out, c.passed)) sent = ::kill(testing::RunningCliPid(), SIGINT) == 0;
    });
    ASSERT_TRUE(sent) << c.what << "\n" << r.out;
    EXPECT_EQ(r.exitStatus, 130) << c.what << "\n" << r.err;
    ASSERT_FALSE(r.ErrLines().empty()) << c.what;
    EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: interrupted: " + c.state) << c.what << "\n" << r.err;
    EXPECT_FALSE(Contains(r.err, "partly")) << c.what;
    EXPECT_EQ(r.OutLines().back(), "Starting firmware please wait....") << c.what << ": the box was handed back";
    const std::optional<JsonDocument> doc = ParseJson(testing::ReadFile(record));
    ASSERT_TRUE(doc.has_value()) << c.what;
    EXPECT_EQ(doc->at("commands").at(1).at("result"), "passed") << c.what;
    EXPECT_EQ(doc->at("exit"), 130) << c.what;
    sim->Stop();
  }
}

TEST_F(CliOutputEndToEnd, AStopWhileAChangeGoesUnansweredDoesNotCallTheBoxUnchanged) {
  // The logic device's erase (answer 5 of an Erase) goes out and is never
  // answered: the box may be erasing all the same.
  StartSim({"--firmware-value", "0x2965", "--logic-value", "8002", "--silent-command", "p"});
  bool sent = false;
  const CliResult r = Cli({"--yes", "erase"}, [&](const std::string& out) {
    if (sent || !Contains(out, "Erasing Flash and EPLD ...")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sent = ::kill(testing::RunningCliPid(), SIGINT) == 0;
  });
  ASSERT_TRUE(sent) << r.out;
  EXPECT_EQ(r.exitStatus, 130) << r.err;
  ASSERT_FALSE(r.ErrLines().empty());
  EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: interrupted: partly erased: run erase or update again") << r.err;
}

TEST_F(CliOutputEndToEnd, ASecondCtrlCSaysWhatTheBoxMayHoldAndWhichRecordsWereNotWrittenBeforeItQuits) {
  testing::WriteFile(files.File("ZVFWIMG5.102"), testing::FirmwareImage102(20));
  const std::string record = records.File("run.json"), log = records.File("runs.jsonl");
  const std::string erased = "zevlink-cli: quit at once: firmware erased: run update again";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string note;
  };
  const Case cases[] = {
      {"no record asked for", {}, erased},
      {"two record files", {"--record", record, "--record-append", log},
       erased + "; the JSON record was not written to " + record + " or " + log},
      {"a record file and standard output", {"--json", "--record-append", log},
       erased + "; the JSON record was not written to " + log + ", and standard output got none"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(state.File("box.state"));
    // Connect takes answers 1 and 2; the firmware's three sector erases 3
    // to 5; its records then start at 6. The third record's answer comes
    // late.
    StartSim({"--firmware-value", "0x2965", "--delay", "8:20000", "--transcript", state.File("transcript.txt")});
    // Standard output shows nothing with --json: the box tells when the
    // late request has come.
    std::atomic<bool> sent{false}, done{false};
    std::thread interrupter([&] {
      while (!done && !sent) {
        const pid_t cli = testing::RunningCliPid();
        if (cli > 0 && Requests(state.File("transcript.txt")) >= 8) {
          // The pid is taken once: after the run it would be -1, every process.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          ::kill(cli, SIGINT);
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          sent = ::kill(cli, SIGINT) == 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::vector<std::string> args = c.args;
    args.push_back("update");
    const CliResult r = Cli(args);
    done = true;
    interrupter.join();
    ASSERT_TRUE(sent) << c.what << "\n" << r.out;
    EXPECT_EQ(r.exitStatus, 130) << c.what << "\n" << r.err;
    ASSERT_FALSE(r.ErrLines().empty()) << c.what;
    EXPECT_EQ(r.ErrLines().back(), c.note) << c.what << "\n" << r.err;
    EXPECT_LT(r.seconds, 8.0) << c.what << ": it did not wait for the late answer";
    EXPECT_FALSE(std::filesystem::exists(record)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(log)) << c.what;
    sim->Stop();
  }
}

TEST_F(CliOutputEndToEnd, APipedLogKeepsThePercentageAtWhichALogicStepFailed) {
  // Row 40 is not stored, so reading it back fails: the window's last
  // progress was "( 29% )", 100 * 40 / 134.
  StartSim({"--firmware-value", "0x2966", "--logic-value", "8002", "--fail-logic-row", "40"});
  PutMaintenanceFiles();
  const CliResult r = Cli({"update"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  const std::vector<std::string> out = r.OutLines();
  const auto failed = std::find(out.begin(), out.end(), "Updating firmware and logic failed!");
  ASSERT_TRUE(failed != out.end() && failed != out.begin()) << r.out;
  EXPECT_EQ(*(failed - 1), "Logic: Verifying ... ( 29% )") << r.out;
  EXPECT_EQ(std::count(out.begin(), out.end(), "Logic: Verifying ... ( 29% )"), 1);
}

TEST_F(CliOutputEndToEnd, ConnectShowsItsAttemptsOnATerminalOnly) {
  const std::vector<std::string> args = {"--port", "/dev/zev-no-such-port", "--attempts", "3", "connect"};
  const CliResult terminal = testing::RunCli(args, config.Path(), CliSetting{Output::kTerminal});
  EXPECT_EQ(terminal.exitStatus, 3) << terminal.err;
  for (const char* attempt : {"attempt 2 of 3", "attempt 3 of 3"}) {
    EXPECT_TRUE(Contains(terminal.out, std::string("\r\033[KConnecting to ZEV Loader ... ") + attempt))
        << attempt << "\n" << terminal.out;
  }
  EXPECT_FALSE(Contains(terminal.out, "attempt 1 of")) << terminal.out;
  EXPECT_TRUE(Contains(terminal.out, "Connecting to ZEV loader failed!")) << terminal.out;

  const CliResult piped = testing::RunCli(args, config.Path());
  EXPECT_EQ(piped.exitStatus, 3) << piped.err;
  EXPECT_FALSE(Contains(piped.out, "attempt")) << piped.out;
}

// Every member name, and every value a script compares with, that a record
// can hold: the documentation must name each of them.
void CollectNames(const JsonDocument& v, std::set<std::string>& members) {
  if (v.is_array()) {
    for (const JsonDocument& e : v) CollectNames(e, members);
  } else if (v.is_object()) {
    for (const auto& member : v.items()) {
      members.insert(member.key());
      CollectNames(member.value(), members);
    }
  }
}

TEST_F(CliOutputEndToEnd, TheJsonDocumentationNamesEveryMemberAndCommandOfARecord) {
  const std::string documentation = testing::ReadFile(std::string(ZEV_SOURCE_DIR) + "/docs/json.md");
  ASSERT_FALSE(documentation.empty());
  StartSim({"--serial", "20012345"});
  PutMaintenanceFiles();
  const std::string backup = records.File("box.s19");
  std::vector<CliResult> runs;
  runs.push_back(Cli({"--json", "--yes", "--ip", "10.0.0.2", "--mask", "255.255.255.0", "--gateway", "10.0.0.1",
                      "--host", "10.0.0.9", "--config", "box.cfg", "update", "verify", "backup", backup, "restore",
                      backup, "transmit", "erase"}));
  runs.push_back(Cli({"--json", "update"}));  // the erased box takes the update again
  runs.push_back(Cli({"--json", "update", "current"}));  // and then has nothing to do
  runs.push_back(testing::RunCli({"--json", "--attempts", "1", "--port", "/dev/zev-none", "connect"}, config.Path()));
  const int statuses[] = {0, 0, 0, 3};
  std::set<std::string> members, values;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].exitStatus, statuses[i]) << "run " << i << "\n" << runs[i].err;
    const JsonDocument doc = Json(runs[i]);
    CollectNames(doc, members);
    for (const JsonDocument& c : doc.at("commands")) {
      for (const char* member : {"name", "result", "did"}) {
        if (c.contains(member) && c.at(member).is_string()) values.insert(c.at(member).get<std::string>());
      }
    }
  }
  for (const std::string& m : members) {
    EXPECT_TRUE(Contains(documentation, "`" + m + "`")) << "member " << m << " is not documented";
  }
  for (const std::string& v : values) {
    EXPECT_TRUE(Contains(documentation, "`\"" + v + "\"`")) << "value \"" << v << "\" is not documented";
  }
  for (const char* v : {"connect", "current", "update", "erase", "transmit", "verify", "backup", "restore", "passed",
                        "failed", "updated", "nothing"}) {
    EXPECT_EQ(values.count(v), 1u) << v << " was not seen: the runs above are meant to show every value";
  }
  // What a script tells a box brought up to date from one that already was by.
  EXPECT_EQ(LastElement(Json(runs[1]).at("commands")).at("did"), "updated");
  EXPECT_EQ(Json(runs[2]).at("commands").at(1).at("did"), "nothing");
  EXPECT_EQ(Json(runs[2]).at("commands").at(1).at("result"), "passed");
}

// The record names the copies the update read and programmed: files
// replaced on disk while the box is at work do not change it.
TEST_F(CliOutputEndToEnd, TheRecordNamesTheFilesAsTheyWereProgrammedNotAsTheyLieOnDiskLater) {
  StartSim({"--firmware-value", "0x2965", "--logic-value", "8002"});
  PutMaintenanceFiles();
  const std::string firmware = files.File("ZVFWIMG5.102"), logic = files.File("ZVLOGIC0.003");
  const std::string programmedFirmware = testing::ReadFile(firmware), programmedLogic = testing::ReadFile(logic);
  const std::string record = records.File("run.json");
  bool firmwareReplaced = false, logicReplaced = false;
  const CliResult r = Cli({"--record", record, "update"}, [&](const std::string& out) {
    if (!firmwareReplaced && Contains(out, "Firmware: Programming Flash")) {
      testing::WriteFile(firmware, testing::FirmwareImage102(30));
      firmwareReplaced = true;
    }
    if (!logicReplaced && Contains(out, "Logic: Programming")) {
      testing::WriteFile(logic, "another logic file\n");
      logicReplaced = true;
    }
  });
  ASSERT_TRUE(firmwareReplaced && logicReplaced) << r.out;
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::optional<JsonDocument> doc = ParseJson(testing::ReadFile(record));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->at("files").at("firmware").at("sha256"), Sha256Hex(programmedFirmware));
  EXPECT_EQ(doc->at("files").at("firmware").at("path"), firmware);
  EXPECT_EQ(doc->at("files").at("logic").at("sha256"), Sha256Hex(programmedLogic));
  EXPECT_EQ(doc->at("files").at("logic").at("version"), "0.03");
  EXPECT_EQ(doc->at("after").at("unknown"), JsonDocument::array());
  EXPECT_TRUE(LastElement(doc->at("commands")).at("box_state").is_null());
}

// After a failed update the record keeps what the failure cannot have
// touched, names what it may have left in any state, and so does standard
// error; a failure that changed nothing says nothing of the kind.
TEST_F(CliOutputEndToEnd, AFailedUpdateSaysWhatTheBoxMayHoldAndKeepsWhatItCannotHaveTouched) {
  struct Case {
    const char* what;
    std::vector<std::string> sim;
    bool badImage;
    int exit;
    JsonDocument firmware, logic, unknown;
    std::string state;  // "" when the failure changed nothing
  };
  const Case cases[] = {
      {"the logic fails after a current firmware",
       {"--firmware-value", "0x2966", "--logic-value", "8002", "--drop", "6,7,8"}, false, 1, "1.02", nullptr,
       JsonDocument::array({"logic"}), "logic device partly programmed, not signed: run update again"},
      {"the logic fails after the new firmware",
       {"--firmware-value", "0x2965", "--logic-value", "8002", "--fail-logic-row", "3"}, false, 1, "1.02", nullptr,
       JsonDocument::array({"logic"}), "logic device partly programmed, not signed: run update again"},
      {"the firmware fails", {"--firmware-value", "0x2965", "--logic-value", "8002", "--fail-program", "0x1080040"},
       false, 1, nullptr, "0.02", JsonDocument::array({"firmware"}), "firmware erased: run update again"},
      {"the image is refused before anything is erased", {"--firmware-value", "0x2965", "--logic-value", "8002"}, true,
       4, "1.01", "0.02", JsonDocument::array(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(state.File("box.state"));
    StartSim(c.sim);
    PutMaintenanceFiles();
    if (c.badImage) testing::WriteFile(files.File("ZVFWIMG5.102"), "S1 not a record\n");
    const CliResult r = Cli({"--json", "update"});
    EXPECT_EQ(r.exitStatus, c.exit) << r.err;
    const JsonDocument doc = Json(r);
    EXPECT_EQ(doc.at("after").at("firmware"), c.firmware);
    EXPECT_EQ(doc.at("after").at("logic"), c.logic);
    EXPECT_EQ(doc.at("after").at("unknown"), c.unknown);
    const JsonDocument& update = LastElement(doc.at("commands"));
    EXPECT_EQ(update.at("result"), "failed");
    if (c.state.empty()) {
      EXPECT_TRUE(update.at("box_state").is_null());
      EXPECT_FALSE(Contains(r.err, "after the failure")) << r.err;
    } else {
      EXPECT_EQ(update.at("box_state"), c.state);
      ASSERT_FALSE(r.ErrLines().empty());
      EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: after the failure: " + c.state) << r.err;
    }
    sim->Stop();
  }
}

// Before it erases anything, update says which files it programs, from
// where and with what versions, an older one named as such: also with
// --quiet, which otherwise keeps to the last line.
TEST_F(CliOutputEndToEnd, UpdateNamesTheFilesItProgramsBeforeItErases) {
  StartSim({"--firmware-value", "0x2967", "--logic-value", "8002"});
  PutMaintenanceFiles();
  const CliResult r = Cli({"--quiet", "update"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.OutLines(), (std::vector<std::string>{"Firmware: " + files.File("ZVFWIMG5.102") + ": 1.03 -> 1.02 (older)",
                                                    "Logic: " + files.File("ZVLOGIC0.003") + ": 0.02 -> 0.03",
                                                    "Updating firmware and logic passed!"}))
      << r.out;
}

// A serial number is the box's own text: a control character in it reaches
// the terminal as \xHH, never as itself; the record keeps it exactly.
TEST_F(CliOutputEndToEnd, ControlCharactersFromTheBoxAreShownNotObeyed) {
  StartSim({"--serial", "2001\x1b[2J"});
  const CliResult r = Cli({"--record", records.File("run.json"), "connect"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_TRUE(Contains(r.out, "2001\\x1B[2J")) << r.out;
  const std::optional<JsonDocument> doc = ParseJson(testing::ReadFile(records.File("run.json")));
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->at("before").at("serial"), "2001\x1b[2J");
}

}  // namespace
}  // namespace zev
