#include "cli/station_claims.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zev::cli {
namespace {

// A station's life in steps: boxes come, are refused while their serial
// number is at work elsewhere, and are served again once that run ended.
TEST(SerialClaims, ASerialNumberIsServedOnOnePortAtATime) {
  struct Step {
    const char* what;  // "claim" or "release"
    std::string serial, port;
    std::optional<std::string> servedOn;  // what Claim answers
  };
  const Step steps[] = {
      {"claim", "10000001", "P1", std::nullopt},
      {"claim", "10000002", "P2", std::nullopt},
      {"claim", "10000001", "P3", "P1"},
      // The port that holds it asks again (its own run): not refused.
      {"claim", "10000001", "P1", std::nullopt},
      // A box that gave no serial number is no box another port serves.
      {"claim", "", "P3", std::nullopt},
      {"claim", "", "P4", std::nullopt},
      // P2's run ends; P1 keeps its box.
      {"release", "", "P2", std::nullopt},
      {"claim", "10000001", "P2", "P1"},
      // Moved to another port after its run ended: served there.
      {"claim", "10000002", "P3", std::nullopt},
      {"release", "", "P1", std::nullopt},
      {"claim", "10000001", "P4", std::nullopt},
      {"claim", "10000001", "P1", "P4"},
      {"claim", "10000002", "P1", "P3"},
      // Releasing a port that serves nothing changes nothing.
      {"release", "", "P9", std::nullopt},
      {"claim", "10000002", "P2", "P3"},
  };
  SerialClaims claims;
  int n = 0;
  for (const Step& s : steps) {
    ++n;
    if (std::string(s.what) == "release") {
      claims.Release(s.port);
    } else {
      EXPECT_EQ(claims.Claim(s.serial, s.port), s.servedOn) << "step " << n << ": " << s.serial << " on " << s.port;
    }
  }
}

// Ports that read one serial number at the same moment: one of them serves it.
TEST(SerialClaims, OfPortsClaimingAtOnceExactlyOneWins) {
  constexpr int kPorts = 8;
  for (int round = 0; round < 50; ++round) {
    SerialClaims claims;
    std::atomic<bool> go{false};
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kPorts; ++p) {
      threads.emplace_back([&, p] {
        while (!go.load()) std::this_thread::yield();
        if (!claims.Claim("10000001", "P" + std::to_string(p))) ++winners;
      });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    ASSERT_EQ(winners.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace zev::cli
