// Link benchmark: Transact round trips against zev5-sim on a pseudo-terminal.
// Prints round trips per second, the tool's own CPU time per round trip, and
// the CPU the tool uses while it pauses.
//
//   link_bench [--sim PATH] [--count N] [--speed BPS]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/loader_link.h"
#include "tests/support/sim_process.h"

namespace {

// CPU time this process has used so far, user plus system, in microseconds. Only the difference
// between two calls is used, as the cost of the code between them.
double CpuMicros() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e6 + u.ru_utime.tv_usec + u.ru_stime.tv_usec;
}

// Steady-clock microseconds. Only differences between two calls mean anything, since the clock's
// epoch is arbitrary.
double WallMicros() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int Usage() {
  std::fprintf(stderr, "usage: link_bench [--sim PATH] [--count N] [--speed BPS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 20000;
  uint32_t speed = 115200;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Every option takes a value, so an option given last with nothing after it is a usage error.
    if (i + 1 >= argc) return Usage();
    if (a == "--sim") {
      // The path goes through the environment as ZEV5_SIM, which is set before the simulator
      // starts below.
      setenv("ZEV5_SIM", argv[++i], 1);
    } else if (a == "--count") {
      count = std::strtol(argv[++i], nullptr, 10);
      if (count <= 0) return Usage();
    } else if (a == "--speed") {
      speed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      return Usage();
    }
  }

  zev::testing::SimProcess sim({"--speed", std::to_string(speed)});
  if (!sim.Started()) {
    std::fprintf(stderr, "link_bench: zev5-sim did not start (%s)\n", zev::testing::SimExecutable().c_str());
    return 1;
  }
  std::printf("zev5-sim on %s\n", sim.Port().c_str());

  zev::LoaderLink link(zev::MakeSystemSerialChannel());
  // t0 is taken before OpenLink, so the printed time covers the whole speed negotiation.
  double t0 = WallMicros();
  zev::ResultCode r = link.OpenLink(sim.Port(), speed);
  if (r != zev::kOk) {
    std::fprintf(stderr, "link_bench: OpenLink failed with %d: %s\n", r, zev::ResultCodeMeaning(r));
    return 1;
  }
  std::printf("negotiated %u bit/s in %.0f ms\n", link.LineSpeed(), (WallMicros() - t0) / 1000);

  // A 40-byte request: ProgramMemory of 33 bytes of 0xFF, which leaves any
  // flash contents as they are.
  std::vector<uint8_t> request = {0x68, 0x01, 0x0C, 0x00, 0x00, 0x00, 33};
  // The 7 header bytes plus 33 bytes of 0xFF give the 40-byte request.
  request.resize(40, 0xFF);
  uint8_t answer[1500];

  double cpu0 = CpuMicros();
  double wall0 = WallMicros();
  for (long i = 0; i < count; ++i) {
    int n = link.Transact(request.data(), static_cast<uint32_t>(request.size()), answer, sizeof answer, 1000);
    // A good answer is exactly 6 bytes, starts with the echoed 0x68 and has 0 in its second byte.
    // Anything else ends the run with status 1.
    if (n != 6 || answer[0] != 0x68 || answer[1] != 0) {
      std::fprintf(stderr, "link_bench: round trip %ld failed: %d\n", i, n);
      return 1;
    }
  }
  double wall = WallMicros() - wall0;
  double cpu = CpuMicros() - cpu0;
  // For example, 20000 round trips in 1.6 s give 12500 per second.
  double perSecond = count / (wall / 1e6);
  double cpuPerTrip = cpu / count;
  std::printf("%ld round trips of 40-byte requests in %.2f s\n", count, wall / 1e6);
  std::printf("round trips per second: %.0f (goal >= 10000)\n", perSecond);
  std::printf("tool CPU per round trip: %.1f us (goal <= 20)\n", cpuPerTrip);

  double pauseCpu0 = CpuMicros();
  double pauseWall0 = WallMicros();
  link.Channel().Pause(300);
  double pauseWall = WallMicros() - pauseWall0;
  // This is a percentage of one CPU: 6 ms of CPU over a 300 ms pause gives 2 %.
  double pauseShare = 100.0 * (CpuMicros() - pauseCpu0) / pauseWall;
  std::printf("tool CPU during a 300 ms Pause: %.2f %% over %.0f ms (goal < 5 %%)\n", pauseShare, pauseWall / 1000);

  link.CloseLink();
  // Missed goals are printed but still exit with 0. Only a failed start, link or round trip
  // returns 1.
  bool met = perSecond >= 10000 && cpuPerTrip <= 20 && pauseShare < 5;
  std::printf("goals %s\n", met ? "met" : "missed");
  return 0;
}
