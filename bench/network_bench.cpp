// Network benchmark: a firmware Update by zevlink-cli over rfc2217:// through
// Debian's ser2net, against the same Update on the simulator's terminal
// directly, with 0 and 20 ms of delay added on the path (the tests' own
// delaying relay: this kernel has no netem), record by record and with
// --merge-records.
//
//   network_bench [--records N] [--delays 0,20]
//
// Prints each run's time and its ratio to the direct run of the same mode.
// The box's logic is current, so Update programs the firmware image alone.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/ser2net_server.h"
#include "tests/support/sim_process.h"

namespace {

using zev::testing::TempDir;

struct Measure {
  bool ok = false;
  double elapsed = 0;
};

// -1: straight to the terminal; otherwise over rfc2217 with this delay.
Measure Run(const std::string& files, int delayMs, bool merge) {
  Measure m;
  TempDir config;
  zev::testing::SimProcess sim({"--pace", "--firmware-value", "0x2965", "--logic-value", "8003"});
  if (!sim.Started()) {
    std::fprintf(stderr, "network_bench: the simulator did not start: %s\n", sim.ErrorOutput().c_str());
    return m;
  }
  std::unique_ptr<zev::testing::Ser2netServer> server;
  std::unique_ptr<zev::testing::DelayRelay> relay;
  std::string port = sim.Port();
  if (delayMs >= 0) {
    server = std::make_unique<zev::testing::Ser2netServer>(std::vector<std::string>{sim.Port()});
    if (!server->Started()) {
      std::fprintf(stderr, "network_bench: ser2net did not start: %s\n", server->Log().c_str());
      return m;
    }
    port = server->Rfc2217Url(0);
    if (delayMs > 0) {
      relay = std::make_unique<zev::testing::DelayRelay>(server->Rfc2217Port(0), static_cast<uint32_t>(delayMs));
      port = "rfc2217://127.0.0.1:" + std::to_string(relay->Port());
    }
  }
  std::vector<std::string> args = {"--port", port, "--speed", "115200", "--files", files, "--quiet"};
  if (merge) args.push_back("--merge-records");
  args.push_back("update");
  const auto start = std::chrono::steady_clock::now();
  zev::testing::CliResult r = zev::testing::RunCli(args, config.Path(), {}, 3600 * 1000);
  m.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.ok = r.exitStatus == 0;
  if (!m.ok) std::fprintf(stderr, "network_bench: zevlink-cli ended with %d:\n%s", r.exitStatus, r.err.c_str());
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  int records = 1024;
  std::vector<int> delays = {0, 20};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--records" && i + 1 < argc) {
      records = std::atoi(argv[++i]);
    } else if (a == "--delays" && i + 1 < argc) {
      delays.clear();
      std::stringstream list(argv[++i]);
      std::string d;
      while (std::getline(list, d, ',')) delays.push_back(std::atoi(d.c_str()));
    } else {
      std::fprintf(stderr, "usage: network_bench [--records N] [--delays 0,20]\n");
      return 2;
    }
  }
  if (!zev::testing::Ser2netInstalled()) {
    std::fprintf(stderr, "network_bench: ser2net is not installed (scripts/install-deps.sh installs it)\n");
    return 2;
  }
  TempDir files;
  zev::testing::WriteFile(files.File("ZVFWIMG5.102"), zev::bench::UpdateImage(records));
  zev::testing::WriteFile(files.File("ZVLOGIC0.003"), zev::testing::JedecFile());
  std::printf("update of %d firmware records at 115200 bit/s\n", records);
  std::printf("%-16s %-20s %10s %8s\n", "mode", "path", "time", "ratio");
  bool ok = true;
  for (bool merge : {false, true}) {
    const char* mode = merge ? "merged records" : "record by record";
    const Measure direct = Run(files.Path(), -1, merge);
    ok = ok && direct.ok;
    std::printf("%-16s %-20s %8.2f s %8s%s\n", mode, "pty", direct.elapsed, "1.00", direct.ok ? "" : "  FAILED");
    for (int d : delays) {
      const Measure m = Run(files.Path(), d, merge);
      ok = ok && m.ok;
      const std::string path = "rfc2217 +" + std::to_string(d) + " ms";
      std::printf("%-16s %-20s %8.2f s %8.2f%s\n", mode, path.c_str(), m.elapsed,
                  direct.elapsed > 0 ? m.elapsed / direct.elapsed : 0.0, m.ok ? "" : "  FAILED");
    }
    std::fflush(stdout);
  }
  return ok ? 0 : 1;
}
