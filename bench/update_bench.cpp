// Update benchmark: a full Update (a 256 KiB image in 32-byte S3 records,
// 134 logic rows programmed and read back) by zevlink-cli against the
// line-rate simulator, and the Connect time, at each speed asked for.
//
//   update_bench [--speeds 115200,9600] [--merge | --both] [--records N]
//                [--image-only] [--cpu N | --no-pin]
//
// For every run it prints the elapsed time, the wire limit (every frame the
// simulator logged, both ways, at 10 bits a byte, plus the pauses the
// protocol mandates), their ratio, and the CPU time zevlink-cli used. With
// --both each speed runs record by record and merged, and the speed-up is
// printed. With --image-only the box's logic is already current, so Update
// programs the firmware image alone: the part that merging speeds up,
// without the logic rows, which cost the same either way.
//
// zevlink-cli and the simulator run on one CPU (the first this program may
// use, or --cpu N). On a virtual machine a wake-up that crosses to an idle
// CPU costs 50-100 us, several times what zevlink-cli spends on a
// transaction, and a stop-and-wait link pays it twice per transaction: that
// is the harness, not the tool. --no-pin leaves placement to the scheduler.
// The simulator busy-waits the last 250 us before each byte it hands out for
// the same reason (--spin-us).

#include <sched.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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
using zev::testing::TempDir;

// What the negotiation must wait whatever the wire: 300 ms after the
// attention bytes of every probe, the 200 ms a probe at a speed the box does
// not listen at waits for its answer, and 300 ms after the Speed request.
// A box already at the requested speed: one probe. A box at 9600 when more
// is asked: a probe at the requested speed, one at 9600, the Speed request.
constexpr double kAtSpeedPausesS = 0.3;
constexpr double kFrom9600PausesS = 0.3 + 0.2 + 0.3 + 0.3;

// Bytes a payload takes on the wire: DLE STX, the payload with every DLE
// doubled, DLE ETX, the check byte (doubled when it is a DLE).
size_t FramedLength(const std::vector<unsigned>& payload) {
  size_t n = 5;
  unsigned check = 0;
  for (unsigned b : payload) {
    n += b == 0x10 ? 2 : 1;
    check ^= b;
  }
  return n + (check == 0x10 ? 1 : 0);
}

// Every frame of the simulator's transcript, both ways: the framed bytes.
size_t WireBytes(const std::string& transcript) {
  std::ifstream in(transcript);
  size_t total = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string time, direction;
    if (!(fields >> time >> direction)) continue;
    std::vector<unsigned> payload;
    for (std::string hex; fields >> hex;) payload.push_back(static_cast<unsigned>(std::strtoul(hex.c_str(), nullptr, 16)));
    total += FramedLength(payload);
  }
  return total;
}

struct Measure {
  bool ok = false;
  double elapsed = 0, wire = 0, cpu = 0;
};

// One zevlink-cli run against a fresh box with older firmware and logic.
// The JEDEC file of the benchmark carries logic version 8003.
constexpr const char* kOlderLogic = "8002";
constexpr const char* kCurrentLogic = "8003";

Measure Run(const std::string& files, uint32_t speed, uint32_t boxSpeed, const std::vector<std::string>& commands,
            bool merge, const char* logicValue = kOlderLogic) {
  Measure m;
  TempDir config, state;
  const std::string transcript = state.File("transcript.txt");
  zev::testing::SimProcess sim({"--pace", "--spin-us", "250", "--speed", std::to_string(boxSpeed), "--firmware-value", "0x2965",
                                "--logic-value", logicValue, "--transcript", transcript});
  if (!sim.Started()) {
    std::fprintf(stderr, "update_bench: the simulator did not start: %s\n", sim.ErrorOutput().c_str());
    return m;
  }
  std::vector<std::string> args = {"--port", sim.Port(), "--speed", std::to_string(speed), "--files", files, "--quiet"};
  if (merge) args.push_back("--merge-records");
  args.insert(args.end(), commands.begin(), commands.end());
  const double cpuBefore = ChildCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  // A full update at 9600 takes ten minutes and more; an hour is a hang.
  zev::testing::CliResult r = zev::testing::RunCli(args, config.Path(), {}, 3600 * 1000);
  m.elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.cpu = ChildCpuSeconds() - cpuBefore;  // the simulator is still running: this is zevlink-cli's
  sim.Stop();
  m.ok = r.exitStatus == 0;
  if (!m.ok) std::fprintf(stderr, "update_bench: zevlink-cli ended with %d:\n%s", r.exitStatus, r.err.c_str());
  m.wire = static_cast<double>(WireBytes(transcript)) * 10.0 / speed +
           (boxSpeed == speed ? kAtSpeedPausesS : kFrom9600PausesS);
  return m;
}

void Print(const char* what, uint32_t speed, const Measure& m) {
  std::printf("%-26s %6u  %9.2f s  %9.2f s  %6.3f  %7.2f s (%.2f %%)%s\n", what, speed, m.elapsed, m.wire,
              m.wire > 0 ? m.elapsed / m.wire : 0.0, m.cpu, m.elapsed > 0 ? 100.0 * m.cpu / m.elapsed : 0.0,
              m.ok ? "" : "  FAILED");
}

int Usage() {
  std::fprintf(stderr,
               "usage: update_bench [--speeds 115200,9600] [--merge | --both] [--records N] [--image-only]\n"
               "                    [--cpu N | --no-pin]\n");
  return 2;
}

// Pins this program, and so the processes it starts, to one CPU: `cpu`, or
// the first it may use when cpu < 0. Says what it did.
bool PinToOneCpu(int cpu) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    std::perror("update_bench: sched_getaffinity");
    return false;
  }
  if (cpu < 0) {
    for (int c = 0; c < CPU_SETSIZE && cpu < 0; ++c)
      if (CPU_ISSET(c, &allowed)) cpu = c;
  }
  if (cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &allowed)) {
    std::fprintf(stderr, "update_bench: CPU %d is not one this program may use\n", cpu);
    return false;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    std::perror("update_bench: sched_setaffinity");
    return false;
  }
  std::printf("zevlink-cli and zev5-sim on CPU %d (--no-pin: wherever the scheduler puts them)\n", cpu);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint32_t> speeds = {115200, 9600};
  bool merged = false, both = false;
  int records = 8192;  // 256 KiB of 32-byte records
  bool pin = true;
  bool imageOnly = false;
  int cpu = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--speeds" && i + 1 < argc) {
      speeds.clear();
      std::stringstream list(argv[++i]);
      for (std::string s; std::getline(list, s, ',');) speeds.push_back(static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 10)));
    } else if (a == "--merge") {
      merged = true;
    } else if (a == "--both") {
      both = true;
    } else if (a == "--records" && i + 1 < argc) {
      records = std::atoi(argv[++i]);
    } else if (a == "--cpu" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || n < 0 || n >= CPU_SETSIZE) return Usage();
      cpu = static_cast<int>(n);
    } else if (a == "--image-only") {
      imageOnly = true;
    } else if (a == "--no-pin") {
      pin = false;
    } else {
      return Usage();
    }
  }
  if (speeds.empty() || records <= 0 || (!pin && cpu >= 0)) return Usage();
  if (pin && !PinToOneCpu(cpu)) return 1;

  TempDir files;
  zev::testing::WriteFile(files.File("ZVFWIMG5.102"), UpdateImage(records));
  zev::testing::WriteFile(files.File("ZVLOGIC0.003"), zev::testing::JedecFile());

  std::printf("%-26s %6s  %11s  %11s  %6s  %s\n", "run", "bit/s", "elapsed", "wire limit", "ratio", "zevlink-cli CPU");
  bool allOk = true;
  const char* logic = imageOnly ? kCurrentLogic : kOlderLogic;
  for (uint32_t speed : speeds) {
    Measure connect = Run(files.Path(), speed, speed, {"connect"}, false);
    Print("connect, box at the speed", speed, connect);
    allOk = allOk && connect.ok;
    if (speed != 9600) {
      Measure from9600 = Run(files.Path(), speed, 9600, {"connect"}, false);
      Print("connect from 9600", speed, from9600);
      allOk = allOk && from9600.ok;
    }
    Measure plain, merge;
    if (!merged || both) {
      plain = Run(files.Path(), speed, speed, {"update"}, false, logic);
      Print(imageOnly ? "image, record by record" : "update, record by record", speed, plain);
      allOk = allOk && plain.ok;
    }
    if (merged || both) {
      merge = Run(files.Path(), speed, speed, {"update"}, true, logic);
      Print(imageOnly ? "image, merged blocks" : "update, merged blocks", speed, merge);
      allOk = allOk && merge.ok;
    }
    if (both && plain.ok && merge.ok) std::printf("%-26s %6u  %.2fx faster merged\n", "", speed, plain.elapsed / merge.elapsed);
    std::fflush(stdout);
  }
  return allOk ? 0 : 1;
}
