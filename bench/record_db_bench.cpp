// Record database benchmark: `zevlink-cli records push` sending an outbox
// of N records (each one transaction, as every record is) to a PostgreSQL
// server of Debian's package started for the run (tests/support), on
// loopback, with the server's ordinary durability (fsync on, synchronous
// commits).
//
//   record_db_bench [--records 10000]
//
// Prints the wall time of the push, the records per second, and the CPU
// time zevlink-cli used. A bounded program, not a test.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_support.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/postgres_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sim_process.h"

int main(int argc, char** argv) {
  int records = 10000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--records" && i + 1 < argc) {
      records = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: record_db_bench [--records N]\n");
      return 2;
    }
  }
  if (records <= 0) {
    std::fprintf(stderr, "record_db_bench: --records takes a positive number\n");
    return 2;
  }
  zev::testing::PostgresServer server;
  if (!server.Running()) {
    std::fprintf(stderr, "record_db_bench: %s\n", server.Problem().c_str());
    return 1;
  }
  zev::testing::TempDir state, config;
  zev::testing::ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
  const auto init = zev::testing::RunCli(
      {"--record-db", server.Conninfo(zev::testing::PostgresServer::kOwner), "records", "init"}, config.Path());
  if (init.exitStatus != 0) {
    std::fprintf(stderr, "record_db_bench: records init: %s", init.err.c_str());
    return 1;
  }
  // Records the size of a real one (about 2 KB), each with an id of its own.
  std::string text;
  const std::string padding(1800, 'x');
  for (int i = 0; i < records; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
    text += std::string(R"({"id":")") + id +
            R"(","tool_version":"1.02","started":"2024-05-01T09:30:00Z","finished":"2024-05-01T09:31:00Z",)"
            R"("port":"/dev/ttyUSB0","before":{"firmware":"1.01","logic":"0.02","serial":")" +
            std::to_string(10000000 + i) + R"("},"after":{"firmware":"1.02","logic":"0.03","serial":")" +
            std::to_string(10000000 + i) + R"("},"commands":[],"warnings":[")" + padding + R"("],"exit":0})" + "\n";
  }
  zev::testing::WriteFile(state.File("zevlink/outbox.jsonl"), text);

  const double cpuBefore = zev::bench::ChildCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto push = zev::testing::RunCli({"--record-db", server.Conninfo(), "records", "push"}, config.Path(), {},
                                         30 * 60 * 1000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = zev::bench::ChildCpuSeconds() - cpuBefore;
  if (push.exitStatus != 0) {
    std::fprintf(stderr, "record_db_bench: records push ended with %d: %s", push.exitStatus, push.err.c_str());
    return 1;
  }
  const std::string stored = server.Value("SELECT count(*) FROM zevlink_records");
  std::printf("records push of %d records: %.2f s, %.0f records/s, zevlink-cli CPU %.2f s; %s stored\n", records,
              seconds, records / seconds, cpu, stored.c_str());
  return stored == std::to_string(records) ? 0 : 1;
}
