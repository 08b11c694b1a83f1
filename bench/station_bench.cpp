// Station benchmark: one zevlink-cli updating N boxes at once, each a paced
// simulator (bytes take their time on the wire at 115200 bit/s) on a
// pseudo-terminal of its own.
//
//   station_bench [--boxes 1,2,4,8,16] [--records N]
//
// For each N it prints the wall time of the whole run, that time divided by
// the time of one box alone (the first N; 1.00 means the boxes cost each
// other nothing), and the CPU time zevlink-cli used per box as a share of
// one core over the run. Every box starts with older firmware and an empty
// logic device, so each run erases, programs and verifies both.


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
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"

namespace {

using zev::bench::ChildCpuSeconds;
using zev::bench::UpdateImage;
using zev::testing::SimProcess;
using zev::testing::TempDir;

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> list;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const int n = std::atoi(item.c_str());
    if (n < 1 || n > 64) return {};
    list.push_back(n);
  }
  return list;
}

struct Measure {
  bool ok = false;
  double wall = 0, cpu = 0;
};

Measure Run(const std::string& files, int boxes) {
  Measure m;
  TempDir config;
  std::vector<std::unique_ptr<SimProcess>> sims;
  std::vector<std::string> args = {"--speed", "115200", "--files", files, "--quiet"};
  for (int i = 0; i < boxes; ++i) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "3%07d", i);
    sims.push_back(std::make_unique<SimProcess>(
        std::vector<std::string>{"--pace", "--serial", serial, "--firmware-value", "0x2965"}));
    if (!sims.back()->Started()) {
      std::fprintf(stderr, "station_bench: simulator %d did not start: %s\n", i, sims.back()->ErrorOutput().c_str());
      return m;
    }
    args.insert(args.end(), {"--port", sims.back()->Port()});
  }
  args.push_back("update");
  const double cpuBefore = ChildCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  zev::testing::CliResult r = zev::testing::RunCli(args, config.Path(), {}, 3600 * 1000);
  m.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Only zevlink-cli has ended and been waited for: the simulators still run.
  m.cpu = ChildCpuSeconds() - cpuBefore;
  m.ok = r.exitStatus == 0;
  if (!m.ok) std::fprintf(stderr, "station_bench: zevlink-cli ended with %d:\n%s%s", r.exitStatus, r.out.c_str(), r.err.c_str());
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {1, 2, 4, 8, 16};
  int records = 512;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--boxes" && i + 1 < argc) {
      counts = ParseList(argv[++i]);
      if (counts.empty()) {
        std::fprintf(stderr, "station_bench: --boxes takes numbers 1..64 separated by commas\n");
        return 2;
      }
    } else if (a == "--records" && i + 1 < argc) {
      records = std::atoi(argv[++i]);
      if (records < 1 || records > 8192) {
        std::fprintf(stderr, "station_bench: --records takes 1..8192\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "usage: station_bench [--boxes 1,2,4,8,16] [--records N]\n");
      return 2;
    }
  }
  TempDir files;
  zev::testing::WriteFile(files.File("ZVFWIMG5.102"), UpdateImage(records));
  zev::testing::WriteFile(files.File("ZVLOGIC0.003"), zev::testing::JedecFile());

  std::printf("station_bench: update of %d firmware records of 32 bytes and 134 logic rows per box, 115200 bit/s\n",
              records);
  std::printf("%5s %10s %12s %16s\n", "boxes", "wall s", "vs one box", "CPU per box %");
  double alone = 0;
  bool allOk = true;
  for (int n : counts) {
    if (alone == 0 && n != 1) {
      // The ratio needs one box alone first.
      const Measure one = Run(files.Path(), 1);
      if (!one.ok) return 1;
      alone = one.wall;
    }
    const Measure m = Run(files.Path(), n);
    if (!m.ok) {
      allOk = false;
      continue;
    }
    if (n == 1 && alone == 0) alone = m.wall;
    const double perBox = m.cpu / m.wall / n * 100.0;
    std::printf("%5d %10.2f %12.3f %16.3f\n", n, m.wall, m.wall / alone, perBox);
    std::fflush(stdout);
  }
  return allOk ? 0 : 1;
}
