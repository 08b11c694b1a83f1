// Lost-port benchmark: how long zevlink-cli takes, from the moment its port
// goes away, to end with the lost-connection verdict, in each phase of its
// work. The port is the simulator's pseudo-terminal; the simulator is killed
// (its side of the terminal closes, as an unplugged adapter's driver hangs
// up) once zevlink-cli shows the phase, or after a set time for the phases
// that show nothing. The loader is made slow where the phase would otherwise
// be over before the kill lands.
//
//   lost_port_bench [--runs N]
//
// Prints, per phase, the longest and the median time from the kill to the
// exit, and the time limit the tool would otherwise have waited out.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/sim_process.h"

namespace {

using zev::testing::TempDir;
using Clock = std::chrono::steady_clock;

struct Phase {
  const char* name;
  std::vector<std::string> simArgs;
  std::vector<std::string> commands;
  // The text zevlink-cli shows once the phase is under way; nullptr: kill
  // `afterMs` after the start instead.
  const char* shown;
  int afterMs;
  const char* limit;  // what the tool would wait without noticing
};

const Phase kPhases[] = {
    {"negotiation (300 ms pause)", {"--speed", "9600"}, {"connect"}, nullptr, 120, "2.3 s of probes"},
    {"busy loader (1000 ms pause)", {"--busy", "1"}, {"connect"}, nullptr, 700, "1 s pause, then 9 more rounds"},
    {"firmware erase", {"--work-ms", "g:8000"}, {"update"}, "Firmware: Erasing Flash ...", 100, "3 x 10.3 s"},
    {"firmware programming", {"--work-ms", "h:1500"}, {"update"}, "Firmware: Programming Flash ...", 100,
     "3 x 2.7 s"},
    {"logic rows", {"--work-ms", "l:1500", "--firmware-value", "0x2966"}, {"update"}, "Logic: Programming ...", 100,
     "3 x 1.8 s"},
    {"transmit", {"--work-ms", "h:1500"}, {"transmit"}, "Writing setup data ....", 100, "3 x 1.8 s"},
    {"verify", {"--work-ms", "e:1500"}, {"verify"}, "Verify: Reading Flash ...", 100, "3 x 1.8 s"},
};

// One run: the seconds from the kill to zevlink-cli's exit, or -1 when the
// run did not end as a lost connection.
double RunOnce(const Phase& phase, const std::string& files) {
  TempDir config;
  std::vector<std::string> simArgs = {"--pace"};
  simArgs.insert(simArgs.end(), phase.simArgs.begin(), phase.simArgs.end());
  zev::testing::SimProcess sim(simArgs);
  if (!sim.Started()) {
    std::fprintf(stderr, "lost_port_bench: the simulator did not start: %s\n", sim.ErrorOutput().c_str());
    return -1;
  }
  std::vector<std::string> args = {"--port", sim.Port(), "--speed", "115200", "--files", files, "-y",
                                   "--ip",   "10.0.0.2", "--host",  "10.0.0.9"};
  args.insert(args.end(), phase.commands.begin(), phase.commands.end());
  Clock::time_point killedAt{};
  bool killed = false;
  std::thread timer;
  if (phase.shown == nullptr) {
    timer = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(phase.afterMs));
      killedAt = Clock::now();
      sim.Kill();
    });
  }
  const zev::testing::CliResult r = zev::testing::RunCli(args, config.Path(), [&](const std::string& out) {
    if (killed || phase.shown == nullptr || out.find(phase.shown) == std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(phase.afterMs));
    killedAt = Clock::now();
    sim.Kill();
    killed = true;
  });
  const Clock::time_point ended = Clock::now();
  if (timer.joinable()) timer.join();
  if (r.exitStatus != 3 || r.err.find("the connection to the box was lost") == std::string::npos) {
    std::fprintf(stderr, "lost_port_bench: %s: exit %d, not a lost connection:\n%s\n", phase.name, r.exitStatus,
                 r.err.c_str());
    return -1;
  }
  return std::chrono::duration<double>(ended - killedAt).count();
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: lost_port_bench [--runs N]\n");
      return 2;
    }
  }
  if (runs < 1) runs = 1;
  TempDir files;
  zev::testing::WriteFile(files.File("ZVFWIMG5.102"), zev::testing::FirmwareImage102(64));
  zev::testing::WriteFile(files.File("ZVLOGIC0.003"), zev::testing::JedecFile());

  std::printf("%-30s %10s %10s   %s\n", "phase", "median", "longest", "limit otherwise waited out");
  bool allLost = true;
  for (const Phase& phase : kPhases) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      const double t = RunOnce(phase, files.Path());
      if (t < 0) {
        allLost = false;
        continue;
      }
      times.push_back(t);
    }
    if (times.empty()) {
      std::printf("%-30s %10s %10s   %s\n", phase.name, "FAILED", "", phase.limit);
      continue;
    }
    std::sort(times.begin(), times.end());
    std::printf("%-30s %8.3f s %8.3f s   %s\n", phase.name, times[times.size() / 2], times.back(), phase.limit);
  }
  return allLost ? 0 : 1;
}
