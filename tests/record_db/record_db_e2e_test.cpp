// zevlink-cli's records in PostgreSQL: the real program against zev5-sim
// and a server of Debian's package (tests/support/postgres_server.h), one
// server for the whole program. Each test starts with the tables made and
// empty, and an outbox of its own.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include "cli/record_db.h"
#include "records/pg_store.h"
#include "tests/support/cli_box_fixture.h"
#include "tests/support/postgres_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_lines.h"

namespace zev::testing {
namespace {

class ServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { PostgresServer::StopShared(); }
};
const ::testing::Environment* const kServerEnvironment = ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// An environment variable removed for the programs a test runs, and put
// back afterwards.
class UnsetEnv {
 public:
  explicit UnsetEnv(const char* name) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    ::unsetenv(name);
  }
  ~UnsetEnv() {
    if (m_old) ::setenv(m_name, m_old->c_str(), 1);
  }
  UnsetEnv(const UnsetEnv&) = delete;
  UnsetEnv& operator=(const UnsetEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

// A zevlink-cli started without waiting for it, for runs side by side.
class Started {
 public:
  Started(const std::vector<std::string>& args, const std::string& configHome, const std::string& outputDir,
          const std::string& name)
      : m_out(outputDir + "/" + name + ".out"), m_err(outputDir + "/" + name + ".err") {
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0) _exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<std::string> all = {CliExecutable()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Started() {
    if (m_pid > 0 && !m_done) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
  }
  pid_t Pid() const { return m_pid; }
  bool Running() {
    if (m_done) return false;
    int status = 0;
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_done = true;
      m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return !m_done;
  }
  // The exit status (128 + N for signal N); far beyond any run, a hang guard
  // kills it.
  int Wait() {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCliHangGuardMs);
    while (Running()) {
      if (std::chrono::steady_clock::now() > guard) ::kill(m_pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return m_status;
  }
  std::string Err() const { return ReadFile(m_err); }
  std::string Out() const { return ReadFile(m_out); }

 private:
  pid_t m_pid = -1;
  bool m_done = false;
  int m_status = -1;
  std::string m_out, m_err;
};

// A record of the kind the tool writes, with an id of its own.
std::string SyntheticRecord(int n, const std::string& serial = "") {
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return std::string(R"({"id":")") + id + R"(","tool_version":"1.02","started":"2024-05-01T09:30:00Z",)" +
         R"("port":"/dev/ttyUSB)" + std::to_string(n % 8) + R"(","before":null,"after":{"serial":")" +
         (serial.empty() ? std::to_string(10000000 + n) : serial) + R"("},"commands":[],"exit":0})";
}

class RecordDbTest : public CliBoxTest {
 protected:
  void SetUp() override {
    CliBoxTest::SetUp();
    pg = &PostgresServer::Shared();
    if (pg->Missing()) GTEST_SKIP() << pg->Problem();
    // A test that failed with the server stopped leaves it so.
    if (!pg->Running()) pg->Start();
    ASSERT_TRUE(pg->Running()) << pg->Problem();
    stateHome = std::make_unique<ScopedEnv>("XDG_STATE_HOME", stateDir.Path());
    noDb = std::make_unique<UnsetEnv>(cli::kRecordDbVariable);
    if (pg->Value("SELECT to_regclass('zevlink_records') IS NOT NULL") != "t") {
      const CliResult init = RunCli({"--record-db", pg->Conninfo(PostgresServer::kOwner), "records", "init"},
                                    config.Path());
      ASSERT_EQ(init.exitStatus, 0) << init.err;
    }
    pg->Query("DELETE FROM zevlink_records");
  }

  std::string Outbox() const { return stateDir.File("zevlink/outbox.jsonl"); }
  std::vector<std::string> OutboxLines() const { return Lines(ReadFile(Outbox())); }
  void FillOutbox(int count, int first = 0) {
    std::string text;
    for (int i = first; i < first + count; ++i) text += SyntheticRecord(i) + "\n";
    WriteFile(Outbox(), ReadFile(Outbox()) + text);
  }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const auto& row : pg->Query("SELECT id::text FROM zevlink_records")) ids.push_back(row[0]);
    return ids;
  }
  long Count() { return std::stol(pg->Value("SELECT count(*) FROM zevlink_records")); }
  CliResult Push() { return RunCli({"--record-db", pg->Conninfo(), "records", "push"}, config.Path()); }

  PostgresServer* pg = nullptr;
  TempDir stateDir, work;
  std::unique_ptr<ScopedEnv> stateHome;
  std::unique_ptr<UnsetEnv> noDb;
};

TEST_F(RecordDbTest, ARecordSentTwiceIsStoredOnce) {
  records::RecordDb db;
  std::string error;
  ASSERT_TRUE(db.Connect(pg->Conninfo(), error)) << error;
  const std::string line = SyntheticRecord(1);
  const std::optional<records::DbRecord> record = cli::RecordForDb(line);
  ASSERT_TRUE(record);
  EXPECT_EQ(db.Insert(*record, error), records::RecordDb::Put::kStored) << error;
  EXPECT_EQ(db.Insert(*record, error), records::RecordDb::Put::kAlreadyThere) << error;
  // Another text under the same id is the same record sent again.
  const std::optional<records::DbRecord> again = cli::RecordForDb(SyntheticRecord(1, "20000000"));
  EXPECT_EQ(db.Insert(*again, error), records::RecordDb::Put::kAlreadyThere) << error;
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(pg->Value("SELECT serial FROM zevlink_records"), "10000001");
}

// Texts from the box, the station and the command line are values, never
// SQL: each goes in as it is, and the table is still there.
TEST_F(RecordDbTest, QuotesAndSqlInTextsAreStoredAsText) {
  const std::string kinds[] = {
      "O'Brien",
      "x'); DROP TABLE zevlink_records; --",
      "\"quoted\" \\ back'slash",
      "$1 $$dollar$$ E'\\x41'",
      "Robert'); DELETE FROM zevlink_schema; --",
  };
  records::RecordDb db;
  std::string error;
  ASSERT_TRUE(db.Connect(pg->Conninfo(), error)) << error;
  int n = 0;
  for (const std::string& text : kinds) {
    std::optional<records::DbRecord> r = cli::RecordForDb(SyntheticRecord(100 + n++));
    ASSERT_TRUE(r);
    r->serial = text;
    r->operatorName = text;
    r->port = text;
    r->host = text;
    ASSERT_EQ(db.Insert(*r, error), records::RecordDb::Put::kStored) << text << ": " << error;
    EXPECT_EQ(pg->Value("SELECT count(*) FROM zevlink_records WHERE serial = operator AND port = host AND serial = " +
                        std::string("'") + [&] {
                          std::string q;
                          for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
                          return q;
                        }() + "'"),
              "1")
        << text;
  }
  EXPECT_EQ(Count(), 5);
  EXPECT_EQ(pg->Value("SELECT version FROM zevlink_schema"), "1");

  // And a port path with them, through the real program.
  StartSim();
  PutMaintenanceFiles();
  const std::string link = work.File("it's\"; DROP TABLE zevlink_records; --");
  ASSERT_EQ(::symlink(sim->Port().c_str(), link.c_str()), 0);
  const CliResult r = RunCli({"--port", link, "--speed", "115200", "--files", files.Path(), "--record-db",
                              pg->Conninfo(), "connect"},
                             config.Path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(pg->Value("SELECT count(*) FROM zevlink_records WHERE port = record->>'port' AND port LIKE '%DROP TABLE%'"),
            "1");
}

TEST_F(RecordDbTest, InitMakesTheTablesOnceAndRefusesANewerSchema) {
  pg->Query("DROP TABLE zevlink_records, zevlink_schema");
  const std::vector<std::string> init = {"--record-db", pg->Conninfo(PostgresServer::kOwner), "records", "init"};
  const CliResult first = RunCli(init, config.Path());
  EXPECT_EQ(first.exitStatus, 0) << first.err;
  EXPECT_TRUE(first.OutHas("records init: the tables were made (schema version 1)")) << first.out;
  EXPECT_EQ(pg->Value("SELECT count(*) FROM zevlink_schema"), "1");
  EXPECT_EQ(pg->Value("SELECT count(*) FROM pg_indexes WHERE tablename = 'zevlink_records'"), "6");
  for (const char* column : {"id", "record", "serial", "started", "finished", "host", "port", "operator",
                             "tool_version", "exit", "firmware_before", "firmware_after", "logic_before",
                             "logic_after", "firmware_sha256", "logic_sha256"}) {
    EXPECT_EQ(pg->Value(std::string("SELECT count(*) FROM information_schema.columns WHERE table_name = "
                                    "'zevlink_records' AND column_name = '") + column + "'"),
              "1")
        << column;
  }

  const CliResult second = RunCli(init, config.Path());
  EXPECT_EQ(second.exitStatus, 0) << second.err;
  EXPECT_TRUE(second.OutHas("records init: the tables are at schema version 1 already: nothing to do")) << second.out;
  EXPECT_EQ(pg->Value("SELECT count(*) FROM zevlink_schema"), "1");

  // The writing role may not make tables: init is the owner's.
  const CliResult writer = RunCli({"--record-db", pg->Conninfo(), "records", "init"}, config.Path());
  EXPECT_EQ(writer.exitStatus, 0) << writer.err;  // nothing to do, nothing it may not
  pg->Query("UPDATE zevlink_schema SET version = 99");
  const CliResult newer = RunCli(init, config.Path());
  EXPECT_EQ(newer.exitStatus, 1);
  EXPECT_NE(newer.err.find("version 99, newer than this zevlink-cli's (1)"), std::string::npos) << newer.err;
  pg->Query("UPDATE zevlink_schema SET version = 1");
}

TEST_F(RecordDbTest, ARunStoresItsRecordAsTheFileHasIt) {
  StartSim();
  PutMaintenanceFiles();
  const std::string file = work.File("runs.jsonl");
  const CliResult r = Cli({"--record-append", file, "--record-db", pg->Conninfo(), "update"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err.find("database"), std::string::npos) << r.err;
  const std::vector<std::string> lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 1u);
  const auto rows = pg->Query(
      "SELECT id::text, record = $$" + lines[0] +
      "$$::jsonb, serial, port, tool_version, exit, firmware_before, firmware_after, logic_after, "
      "firmware_sha256 = record->'files'->'firmware'->>'sha256', started = (record->>'started')::timestamptz "
      "FROM zevlink_records");
  ASSERT_EQ(rows.size(), 1u);
  const std::optional<records::DbRecord> expected = cli::RecordForDb(lines[0]);
  ASSERT_TRUE(expected);
  EXPECT_EQ(rows[0], (std::vector<std::string>{cli::RecordId(lines[0]), "t", expected->serial.value_or("<null>"),
                                               sim->Port(), "1.02", "0", expected->firmwareBefore.value_or("<null>"),
                                               "1.02", "0.03", "t", "t"}));
  EXPECT_TRUE(OutboxLines().empty());
}

TEST_F(RecordDbTest, WhileTheServerIsAwayRecordsWaitInTheOutbox) {
  StartSim();
  PutMaintenanceFiles();
  // Records carry no id of their own yet: one is made from the record's
  // text, so runs within one second are told apart by their commands.
  const std::vector<std::string> commands[] = {{"connect"}, {"current"}, {"connect", "current"}, {"current", "current"}};
  auto run = [&](int n) {
    std::vector<std::string> args = {"--record-db", pg->Conninfo()};
    args.insert(args.end(), commands[n].begin(), commands[n].end());
    return Cli(args);
  };
  ASSERT_TRUE(pg->Stop());
  for (int n = 0; n < 2; ++n) {
    const CliResult r = run(n);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    bool said = false;
    for (const std::string& line : r.ErrLines()) {
      said = said || (line.rfind("zevlink-cli: the database could not take the record (", 0) == 0 &&
                      line.find("): kept in " + Outbox()) != std::string::npos);
    }
    EXPECT_TRUE(said) << r.err;
  }
  const std::vector<std::string> kept = OutboxLines();
  ASSERT_EQ(kept.size(), 2u);

  ASSERT_TRUE(pg->Start()) << pg->Problem();
  const CliResult push = Push();
  EXPECT_EQ(push.exitStatus, 0) << push.err;
  EXPECT_TRUE(push.OutHas("records push: 2 stored, 0 already there; the outbox is empty")) << push.out;
  EXPECT_TRUE(OutboxLines().empty());
  const std::vector<std::string> stored = Ids();
  EXPECT_EQ(std::multiset<std::string>(stored.begin(), stored.end()),
            (std::multiset<std::string>{cli::RecordId(kept[0]), cli::RecordId(kept[1])}));
  const CliResult again = Push();
  EXPECT_EQ(again.exitStatus, 0);
  EXPECT_TRUE(again.OutHas("records push: the outbox is empty: nothing to send")) << again.out;

  // The next run sends what waited, after its box's work, its own record last.
  ASSERT_TRUE(pg->Stop());
  EXPECT_EQ(run(2).exitStatus, 0);
  ASSERT_EQ(OutboxLines().size(), 1u);
  ASSERT_TRUE(pg->Start()) << pg->Problem();
  const CliResult next = run(3);
  EXPECT_EQ(next.exitStatus, 0) << next.err;
  EXPECT_EQ(Count(), 4);
  EXPECT_TRUE(OutboxLines().empty());
  EXPECT_EQ(pg->Value("SELECT count(DISTINCT stored) > 1 FROM zevlink_records"), "t");
}

// Under --watch the database is sent its records from a thread of its own,
// between boxes: the box whose record the database cannot take is not held
// up by it, the record waits in the outbox, and it goes in once the server
// is back, while the watch still runs.
TEST_F(RecordDbTest, AWatchSendsItsRecordsBetweenBoxes) {
  StartSim();
  PutMaintenanceFiles();
  ASSERT_TRUE(pg->Stop());
  std::atomic<bool> boxDone{false}, ended{false};
  std::atomic<int> stage{0};
  // Moves on by what it sees (the outbox, the table of the database), not
  // by the clock; the guard only ends a test that would otherwise hang.
  // Only while the run is on: once it has ended there is no process to
  // signal (and kill(-1, ...) would signal every process there is).
  auto stopRun = [] {
    if (const pid_t pid = RunningCliPid(); pid > 0) ::kill(pid, SIGTERM);
  };
  std::thread watcher([&] {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < guard && !ended) {
      if (stage == 0 && boxDone && OutboxLines().size() == 1) {
        stage = pg->Start() ? 1 : -1;
      } else if (stage == 1 && Count() == 1) {
        stage = 2;
        stopRun();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ended) stopRun();
  });
  const CliResult r = Cli({"--watch", "--record-db", pg->Conninfo(), "update"}, [&](const std::string& out) {
    if (out.find(": box 12345678: passed (") != std::string::npos) boxDone = true;
  });
  ended = true;
  watcher.join();
  EXPECT_EQ(stage, 2) << r.out << r.err;
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(OutboxLines().empty());
  EXPECT_TRUE(r.ErrHas("zevlink-cli: the records kept in " + Outbox() + " are stored")) << r.err;
  bool said = false;
  for (const std::string& line : r.ErrLines()) {
    said = said || (line.rfind("zevlink-cli: the database could not take the records (", 0) == 0 &&
                    line.find("): 1 record kept in " + Outbox() + "; sent again every 5 s") != std::string::npos);
  }
  EXPECT_TRUE(said) << r.err;
}

TEST_F(RecordDbTest, EightProgramsAtOnceStoreEveryRecordOnce) {
  PutMaintenanceFiles();
  FillOutbox(40);
  std::vector<std::unique_ptr<SimProcess>> boxes;
  for (int i = 0; i < 8; ++i) {
    boxes.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--serial", std::to_string(30000000 + i), "--state", state.File(std::to_string(i))}));
    ASSERT_TRUE(boxes.back()->Started()) << boxes.back()->ErrorOutput();
  }
  const std::string file = work.File("runs.jsonl");
  std::vector<std::unique_ptr<Started>> runs;
  for (int i = 0; i < 8; ++i) {
    runs.push_back(std::make_unique<Started>(
        std::vector<std::string>{"--port", boxes[static_cast<size_t>(i)]->Port(), "--speed", "115200", "--files",
                                 files.Path(), "--record-append", file, "--record-db", pg->Conninfo(), "connect"},
        config.Path(), work.Path(), "run" + std::to_string(i)));
  }
  for (auto& run : runs) EXPECT_EQ(run->Wait(), 0) << run->Err();

  const std::vector<std::string> lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 8u);
  std::multiset<std::string> expected;
  for (const std::string& line : lines) expected.insert(cli::RecordId(line));
  for (int i = 0; i < 40; ++i) expected.insert(cli::RecordId(SyntheticRecord(i)));
  const std::vector<std::string> stored = Ids();
  EXPECT_EQ(std::multiset<std::string>(stored.begin(), stored.end()), expected);
  EXPECT_TRUE(OutboxLines().empty());
}

TEST_F(RecordDbTest, AStationStoresEveryBoxsRecord) {
  PutMaintenanceFiles();
  std::vector<std::unique_ptr<SimProcess>> boxes;
  std::vector<std::string> args = {"--speed", "115200", "--files", files.Path(), "--record-db", pg->Conninfo()};
  for (int i = 0; i < 3; ++i) {
    boxes.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--serial", std::to_string(40000000 + i), "--state", state.File(std::to_string(i))}));
    ASSERT_TRUE(boxes.back()->Started()) << boxes.back()->ErrorOutput();
    args.insert(args.end(), {"--port", boxes.back()->Port()});
  }
  args.push_back("connect");
  const CliResult r = RunCli(args, config.Path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(pg->Value("SELECT string_agg(serial, ',' ORDER BY serial) FROM zevlink_records"),
            "40000000,40000001,40000002");
  EXPECT_TRUE(OutboxLines().empty());
}

// history and report read the database as they read a record file: the
// same records give the same lines and the same figures, and a record in
// both (written to both) counts once.
TEST_F(RecordDbTest, HistoryAndReportReadTheDatabaseAsTheyReadTheFile) {
  PutMaintenanceFiles();
  const std::string file = work.File("runs.jsonl");
  std::vector<std::unique_ptr<SimProcess>> boxes;
  std::vector<std::string> args = {"--speed", "115200", "--files", files.Path(), "--record-db", pg->Conninfo(),
                                   "--record-append", file};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> sim = {"--serial", std::to_string(50000000 + i), "--state", state.File(std::to_string(i))};
    // One box refuses to program its flash: the report has a failure to show.
    if (i == 1) sim.insert(sim.end(), {"--fail-program", "0x1080040"});
    boxes.push_back(std::make_unique<SimProcess>(sim));
    ASSERT_TRUE(boxes.back()->Started()) << boxes.back()->ErrorOutput();
    args.insert(args.end(), {"--port", boxes.back()->Port()});
  }
  args.push_back("update");
  const CliResult run = RunCli(args, config.Path());
  ASSERT_EQ(run.exitStatus, 1) << run.err;
  ASSERT_EQ(Count(), 3);

  const std::string db = pg->Conninfo();
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"report", "--json", "--by", "firmware"}, std::vector<std::string>{"report", "--csv"},
        std::vector<std::string>{"history", "50000001"}}) {
    std::vector<std::string> fromFile = command, fromDb = command, fromBoth = command;
    fromFile.push_back(file);
    fromDb.insert(fromDb.end(), {"--record-db", db});
    fromBoth.insert(fromBoth.end(), {file, "--record-db", db});
    const CliResult a = RunCli(fromFile, config.Path());
    const CliResult b = RunCli(fromDb, config.Path());
    const CliResult c = RunCli(fromBoth, config.Path());
    ASSERT_EQ(a.exitStatus, 0) << a.err;
    EXPECT_EQ(b.exitStatus, 0) << b.err;
    EXPECT_EQ(c.exitStatus, 0) << c.err;
    EXPECT_EQ(b.out, a.out) << command[0];
    EXPECT_EQ(c.out, a.out) << command[0] << ": a record in the file and the database counts once";
    EXPECT_EQ(b.err, "") << b.err;
  }
  const CliResult report = RunCli({"report", "--json", "--record-db", db}, config.Path());
  EXPECT_NE(report.out.find("\"boxes\":3"), std::string::npos) << report.out;

  // The database alone, named by its variable, is enough for history.
  ScopedEnv named(cli::kRecordDbVariable, db);
  const CliResult history = RunCli({"history", "50000002"}, config.Path());
  EXPECT_EQ(history.exitStatus, 0) << history.err;
  EXPECT_EQ(history.OutLines().size(), 1u) << history.out;
  const CliResult none = RunCli({"history", "59999999"}, config.Path());
  EXPECT_EQ(none.exitStatus, 1);
  EXPECT_NE(none.err.find("in the record database"), std::string::npos) << none.err;
}

// The server stopped at once, or the pushing program killed, in the middle
// of a push: afterwards each record is in the database or in the outbox,
// none of them twice in the database, and a push again stores the rest.
TEST_F(RecordDbTest, ACrashDuringAPushLosesNothingAndStoresNothingTwice) {
  enum class Crash { kServerImmediate, kProgramKilled };
  for (const Crash crash : {Crash::kServerImmediate, Crash::kProgramKilled}) {
    SCOPED_TRACE(crash == Crash::kServerImmediate ? "pg_ctl stop -m immediate" : "SIGKILL to zevlink-cli");
    pg->Query("DELETE FROM zevlink_records");
    ::unlink(Outbox().c_str());
    constexpr int kRecords = 5000;
    FillOutbox(kRecords);
    Started push({"--record-db", pg->Conninfo(), "records", "push"}, config.Path(), work.Path(), "push");
    // The crash comes once the push is under way: some records stored.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (Count() == 0 && push.Running() && std::chrono::steady_clock::now() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (crash == Crash::kServerImmediate) {
      ASSERT_TRUE(pg->Stop(true)) << pg->Problem();
      const int status = push.Wait();
      ASSERT_TRUE(pg->Start()) << pg->Problem();
      if (status != 0) {
        EXPECT_NE(push.Err().find("records push"), std::string::npos) << push.Err();
      }
    } else {
      ::kill(push.Pid(), SIGKILL);
      push.Wait();
    }

    const std::vector<std::string> stored = Ids();
    // Only a note: how far the push had come is up to the machine's speed.
    RecordProperty(crash == Crash::kServerImmediate ? "stored_before_the_server_stopped" : "stored_before_the_kill",
                   static_cast<int>(stored.size()));
    EXPECT_EQ(pg->Value("SELECT count(*) = count(DISTINCT id) FROM zevlink_records"), "t");
    std::set<std::string> seen(stored.begin(), stored.end());
    for (const std::string& line : OutboxLines()) seen.insert(cli::RecordId(line));
    for (int i = 0; i < kRecords; ++i) {
      ASSERT_EQ(seen.count(cli::RecordId(SyntheticRecord(i))), 1u) << "record " << i << " is in neither";
    }

    const CliResult rest = Push();
    EXPECT_EQ(rest.exitStatus, 0) << rest.err;
    EXPECT_EQ(Count(), kRecords);
    EXPECT_TRUE(OutboxLines().empty());
  }
}

TEST_F(RecordDbTest, ARecordTheServerRefusesStaysAndTheOthersGoIn) {
  // jsonb holds no \u0000: the server refuses that record alone.
  std::string refused = SyntheticRecord(2);
  refused.replace(refused.find("\"exit\""), 0, R"("note":"a\u0000b",)");
  WriteFile(Outbox(), SyntheticRecord(1) + "\n" + refused + "\nnot a record\n" + SyntheticRecord(3) + "\n");
  const CliResult r = Push();
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.OutHas("records push: 2 stored, 0 already there; 2 records stay in " + Outbox())) << r.out;
  EXPECT_NE(r.err.find("the server refused the record " + cli::RecordId(refused)), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 line of the outbox is not a JSON record"), std::string::npos) << r.err;
  EXPECT_EQ(OutboxLines(), (std::vector<std::string>{refused, "not a record"}));
  EXPECT_EQ(Count(), 2);
}

TEST_F(RecordDbTest, APasswordIsRefusedBeforeTheBoxAndNeverRepeated) {
  StartSim();
  struct Case {
    bool fromEnvironment;
    std::string conninfo;
  };
  const std::string port = std::to_string(pg->Port());
  const Case cases[] = {
      {false, "host=127.0.0.1 port=" + port + " dbname=zevlink password=s3cr3t-word"},
      {false, "postgresql://zevlink_writer:s3cr3t-word@127.0.0.1:" + port + "/zevlink"},
      {false, "postgresql://127.0.0.1:" + port + "/zevlink?sslmode=disable&password=s3cr3t-word"},
      {true, "host=127.0.0.1 port=" + port + " password='s3cr3t-word'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    std::unique_ptr<ScopedEnv> env;
    std::vector<std::string> args = {"connect"};
    if (c.fromEnvironment) {
      env = std::make_unique<ScopedEnv>(cli::kRecordDbVariable, c.conninfo);
    } else {
      args = {"--record-db", c.conninfo, "connect"};
    }
    for (const bool records : {false, true}) {
      const CliResult r = records ? RunCli(c.fromEnvironment ? std::vector<std::string>{"records", "push"}
                                                             : std::vector<std::string>{"--record-db", c.conninfo,
                                                                                        "records", "push"},
                                           config.Path())
                                  : Cli(args);
      EXPECT_EQ(r.exitStatus, 2);
      EXPECT_EQ(r.out, "");
      for (const char* name : {"~/.pgpass", "PGPASSFILE", "PGSERVICEFILE"}) {
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
      }
      EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("127.0.0.1"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(c.fromEnvironment ? "ZEVLINK_RECORD_DB" : "--record-db"), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(Count(), 0);
  EXPECT_FALSE(std::filesystem::exists(Outbox()));
  // The box was never opened: the next run finds it as it was.
  EXPECT_EQ(Cli({"connect"}).exitStatus, 0);
}

TEST_F(RecordDbTest, WithoutAPlaceForTheOutboxNoBoxIsTouched) {
  WriteFile(work.File("plain-file"), "x");
  ScopedEnv state("XDG_STATE_HOME", work.File("plain-file"));
  StartSim();
  const CliResult r = Cli({"--record-db", pg->Conninfo(), "connect"});
  EXPECT_EQ(r.exitStatus, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("no box was touched"), std::string::npos) << r.err;
  EXPECT_EQ(Count(), 0);
}

}  // namespace
}  // namespace zev::testing
