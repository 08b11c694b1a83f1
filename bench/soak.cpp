// Fault soak: many runs of `zevlink-cli update transmit` against zev5-sim,
// each with a few random wire and box faults, and a check of every verdict
// against what the box holds afterwards.
//
//   soak [--runs N] [--seed S] [--verbose]
//
// A run that passed must leave the firmware, the logic rows, the signature
// and the setup (and the stored configuration, when there is no host)
// byte-exact. A run that failed must say so with the exit status of its
// kind, must not leave a valid marker over a half-written image, and must
// end within the time limits. Prints a table of outcomes; exits 1 when any
// run broke one of these rules.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "link/result_codes.h"
#include "logic/fuse_map.h"
#include "logic/logic_steps.h"
#include "setup/config_files.h"
#include "setup/setup_record.h"
#include "sim/device.h"
#include "sim/state_file.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/json_document.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"

namespace {

using zev::testing::TempDir;

constexpr uint8_t kMarker[4] = {0xAA, 0x55, 0x55, 0xAA};
// Command answers a whole run takes, roughly: connect 2, firmware 45, logic
// 274, identify 2, transmit a handful. Faults are placed among them.
constexpr int kAnswersInARun = 330;

struct Record {
  uint32_t address;
  std::vector<uint8_t> data;
};

// Firmware 1.02: the version word behind the marker, then 40 records of 32
// bytes in the second sector.
std::vector<Record> ImageRecords() {
  std::vector<Record> records{{0x1040004, {0x29, 0x66, 0x00, 0x00}}};
  for (uint32_t i = 0; i < 40; ++i) {
    std::vector<uint8_t> data(32);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i * 13 + k * 7 + 1);
    records.push_back({0x1080000 + 32 * i, data});
  }
  return records;
}

std::string ImageText(const std::vector<Record>& records) {
  std::string text = "S00600004844521B\r\n";
  for (const Record& r : records) text += zev::testing::S3Line(r.address, r.data);
  return text + "S70500000000FA\r\n";
}

struct Plan {
  std::vector<std::string> simArgs;
  std::vector<std::string> faults;  // for the table
  bool storeConfiguration = false;
  bool vanish = false;
  int vanishAfterMs = 0;
};

Plan MakePlan(std::mt19937& rng) {
  Plan p;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  auto n = [&] { return std::to_string(pick(1, kAnswersInARun)); };
  // A box with older firmware and logic, so that both steps run; sometimes a fresh one.
  if (pick(0, 3) != 0) p.simArgs = {"--firmware-value", "0x2965", "--logic-value", "8002"};
  p.simArgs.insert(p.simArgs.end(), {"--serial", pick(0, 1) ? "20012345" : "12345678AC"});
  p.storeConfiguration = pick(0, 1) == 1;
  const int count = pick(0, 3);
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> f;
    switch (pick(0, 16)) {
      case 0: f = {"--drop", n()}; break;
      case 1: {
        const int a = pick(1, kAnswersInARun);
        f = {"--drop", std::to_string(a) + "," + std::to_string(a + 1) + "," + std::to_string(a + 2)};
        break;
      }
      case 2: f = {"--corrupt-check", n()}; break;
      case 3: f = {"--corrupt-bit", n()}; break;
      case 4: f = {"--noise", n()}; break;
      case 5: f = {"--duplicate", n()}; break;
      case 6: f = {"--late-copy", n() + ":" + std::to_string(pick(1, 60))}; break;
      case 7: f = {"--delay", n() + ":" + std::to_string(pick(20, 500))}; break;
      case 8: f = {"--gap", n() + ":" + std::to_string(pick(10, 150))}; break;
      case 9: {
        const char* sectors[] = {"0x1008000", "0x1040000", "0x1080000", "0x10C0000"};
        f = {"--fail-erase", sectors[pick(0, 3)]};
        break;
      }
      case 10: {
        const char* addresses[] = {"0x1040000", "0x1040004", "0x1080100", "0x1008000", "0x10C0000"};
        f = {"--fail-program", addresses[pick(0, 4)]};
        break;
      }
      case 11: f = {"--bad-row", std::to_string(pick(0, 133))}; break;
      case 12: f = {"--fail-logic-row", std::to_string(pick(0, 133))}; break;
      case 13: f = {pick(0, 1) ? "--bad-ues" : "--readback-differs"}; break;
      case 14: f = {"--busy", std::to_string(pick(1, 2))}; break;
      case 16: {
        // A copy of one answer arrives while the next, slower one is awaited.
        const int a = pick(1, kAnswersInARun);
        f = {"--late-copy", std::to_string(a) + ":10", "--delay", std::to_string(a + 1) + ":" + std::to_string(pick(40, 200))};
        break;
      }
      case 15:
        p.vanish = true;
        p.vanishAfterMs = pick(200, 360);  // Connect takes 300 ms, the rest a few more
        p.faults.push_back("vanish");
        continue;
    }
    p.faults.push_back(f[0]);
    p.simArgs.insert(p.simArgs.end(), f.begin(), f.end());
  }
  return p;
}

struct Check {
  std::vector<std::string> problems;
  void Expect(bool ok, const std::string& what) {
    if (!ok) problems.push_back(what);
  }
};

bool FlashEquals(const zev5sim::Device& box, uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (box.FlashByte(address + static_cast<uint32_t>(i)) != bytes[i]) return false;
  }
  return true;
}

bool MarkerPresent(const zev5sim::Device& box) {
  return FlashEquals(box, 0x1040000, std::vector<uint8_t>(kMarker, kMarker + 4));
}

bool ImageComplete(const zev5sim::Device& box, const std::vector<Record>& records) {
  for (const Record& r : records) {
    if (!FlashEquals(box, r.address, r.data)) return false;
  }
  return true;
}

struct RunResult {
  std::string outcome;  // the table's row
  std::vector<std::string> violations;
  double seconds = 0;
};

RunResult OneRun(const Plan& plan, const std::vector<Record>& records, const zev::FuseMap& fuses) {
  RunResult result;
  TempDir config, files, state;
  zev::testing::WriteFile(files.File("ZVFWIMG5.102"), ImageText(records));
  zev::testing::WriteFile(files.File("ZVLOGIC0.003"), zev::testing::JedecFile());
  zev::testing::WriteFile(files.File("ZVLOGIC1.003"), zev::testing::JedecFile());
  zev::testing::WriteFile(files.File("regs.def"), "R1 = 0x10\nR2 = 0x20\n");
  zev::testing::WriteFile(files.File("box.cfg"), "[GENERAL]\nNAME=soak\n[REGS]\nFILE $regs.def\n");

  std::vector<std::string> simArgs = {"--speed", "115200", "--state", state.File("box.state")};
  simArgs.insert(simArgs.end(), plan.simArgs.begin(), plan.simArgs.end());
  zev::testing::SimProcess sim(simArgs);
  if (!sim.Started()) {
    result.outcome = "simulator did not start";
    result.violations.push_back(result.outcome + ": " + sim.ErrorOutput());
    return result;
  }
  const std::string host = plan.storeConfiguration ? "255.255.255.255" : "10.0.0.1";
  const std::vector<std::string> args = {"--port",    sim.Port(),   "--speed", "115200",      "--files",
                                         files.Path(), "--json",     "--ip",    "10.0.0.2",    "--mask",
                                         "255.255.0.0", "--gateway", "10.0.0.254", "--host", host,
                                         "--config",  files.File("box.cfg"), "update",   "transmit"};
  // The box vanishes (its simulator is killed) a while into the run.
  bool vanished = false;
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  std::thread vanisher;
  if (plan.vanish) {
    vanisher = std::thread([&] {
      std::unique_lock<std::mutex> held(lock);
      if (done.wait_for(held, std::chrono::milliseconds(plan.vanishAfterMs), [&] { return finished; })) return;
      sim.Kill();
      vanished = true;
    });
  }
  const auto started = std::chrono::steady_clock::now();
  zev::testing::CliResult r = zev::testing::RunCli(args, config.Path());
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  {
    std::lock_guard<std::mutex> held(lock);
    finished = true;
  }
  done.notify_all();
  if (vanisher.joinable()) vanisher.join();
  if (!vanished) sim.Stop();  // saves the state file

  Check check;
  check.Expect(r.exitStatus >= 0, "hang: killed by the guard after " + std::to_string(result.seconds) + " s");
  std::optional<zev::testing::JsonDocument> doc = zev::testing::ParseJson(r.out);
  check.Expect(doc.has_value(), "the JSON record is not one document");
  std::string failedCommand, failedCode;
  if (doc) {
    // A member that is missing or of another type throws: the record is not as documented.
    try {
      check.Expect(doc->at("exit").get<int>() == r.exitStatus, "the record's exit differs from the status");
      for (const auto& c : doc->at("commands")) {
        if (c.at("result") == "failed") {
          failedCommand = c.at("name").get<std::string>();
          failedCode = c.at("code").is_null() ? "no code" : std::to_string(c.at("code").get<int>());
          break;
        }
      }
    } catch (const nlohmann::json::exception& e) {
      check.Expect(false, std::string("the JSON record is not as documented: ") + e.what());
    }
  }

  if (r.exitStatus == 0) {
    result.outcome = "passed";
  } else {
    result.outcome = "failed " + (failedCommand.empty() ? std::string("?") : failedCommand) + " " + failedCode +
                     " exit " + std::to_string(r.exitStatus);
    // No file was spoilt and every option is right: only the box or the
    // wire can have failed, which is 1, or 3 for the connection. A box that
    // vanished under a command is a lost connection (unless the command had
    // failed already); a port that is still there never is one.
    const bool lost = failedCode == std::to_string(zev::kConnectionLost);
    const int expected = failedCommand == "connect" || lost ? 3 : 1;
    check.Expect(r.exitStatus == expected, "exit status " + std::to_string(r.exitStatus) + " for a failed " +
                                               failedCommand + " (expected " + std::to_string(expected) + ")");
    check.Expect(!lost || vanished, "a lost connection on a port that is still there");
    check.Expect(!failedCommand.empty(), "failed without naming the command");
  }

  if (!vanished && r.exitStatus >= 0) {
    zev5sim::Device box;
    std::string error;
    if (!zev5sim::LoadState(state.File("box.state"), box, error)) {
      check.Expect(false, "state file: " + error);
    } else {
      // Never a valid marker over anything but a whole image: the new one, or
      // the one the box was prepared with (marker and version word only).
      if (MarkerPresent(box)) {
        const bool whole = ImageComplete(box, records) ||
                           (FlashEquals(box, 0x1040004, {0x29, 0x65}) && box.FlashByte(0x1080000) == 0xFF);
        check.Expect(whole, "a valid marker over a half-written image");
      }
      if (r.exitStatus == 0) {
        check.Expect(MarkerPresent(box) && ImageComplete(box, records), "passed, but the firmware is not exact");
        bool rows = true;
        for (int i = 0; i < zev::kFuseRows; ++i) rows = rows && box.Row(i) == fuses.rows[static_cast<size_t>(i)];
        check.Expect(rows, "passed, but the logic rows are not exact");
        check.Expect(box.Ues() == zev::UesBits(zev::UesText(3)), "passed, but the signature is not exact");
        zev::SetupRecord setup{};
        zev::BuildSetupRecord(box.Serial(), "10.0.0.2", "255.255.0.0", "10.0.0.254", host, files.File("box.cfg"),
                              setup);
        check.Expect(FlashEquals(box, 0x1008000, std::vector<uint8_t>(setup.begin(), setup.end())),
                     "passed, but the setup record is not exact");
        if (plan.storeConfiguration) {
          zev::ConfigurationImages images;
          zev::PrepareConfigurationImages(files.File("box.cfg"), images);
          check.Expect(FlashEquals(box, 0x10C0000, std::vector<uint8_t>(images.config.begin(),
                                                                         images.config.begin() + images.configLength)) &&
                           FlashEquals(box, 0x10D0000,
                                       std::vector<uint8_t>(images.registers.begin(),
                                                            images.registers.begin() + images.registerLength)),
                       "passed, but the stored configuration is not exact");
        }
      }
    }
  }
  result.violations = check.problems;
  if (!result.violations.empty()) {
    result.violations.push_back("stderr: " + r.err);
  }
  return result;
}

int Usage() {
  std::fprintf(stderr, "usage: soak [--runs N] [--seed S] [--verbose]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 500;
  unsigned long seed = static_cast<unsigned long>(std::chrono::system_clock::now().time_since_epoch().count());
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--seed" && i + 1 < argc) {
      seed = std::strtoul(argv[++i], nullptr, 10);
    } else if (a == "--verbose") {
      verbose = true;
    } else {
      return Usage();
    }
  }
  if (runs <= 0) return Usage();
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<Record> records = ImageRecords();
  zev::FuseMap fuses;
  {
    TempDir dir;
    zev::testing::WriteFile(dir.File("f.jed"), zev::testing::JedecFile());
    if (!zev::ReadFuseMapFile(dir.File("f.jed"), fuses).ok) {
      std::fprintf(stderr, "soak: the test JEDEC file does not read\n");
      return 2;
    }
  }

  std::printf("soak: %ld runs, seed %lu\n", runs, seed);
  std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
  std::map<std::string, int> table;
  int broken = 0;
  double longest = 0, total = 0;
  for (long i = 0; i < runs; ++i) {
    const Plan plan = MakePlan(rng);
    const RunResult r = OneRun(plan, records, fuses);
    ++table[r.outcome];
    total += r.seconds;
    longest = std::max(longest, r.seconds);
    std::string faults;
    for (const auto& f : plan.faults) faults += " " + f;
    if (verbose) std::printf("run %ld: %s (%.1f s; faults:%s)\n", i + 1, r.outcome.c_str(), r.seconds, faults.c_str());
    if (!r.violations.empty()) {
      ++broken;
      std::printf("run %ld BROKE THE RULES (faults:", i + 1);
      for (const auto& a : plan.simArgs) std::printf(" %s", a.c_str());
      std::printf(")\n");
      for (const auto& v : r.violations) std::printf("  %s\n", v.c_str());
    }
    std::fflush(stdout);
  }
  std::printf("\n%-50s %6s\n", "outcome", "runs");
  for (const auto& [outcome, count] : table) std::printf("%-50s %6d\n", outcome.c_str(), count);
  std::printf("\n%ld runs in %.0f s (longest %.1f s); %d broke the rules\n", runs, total, longest, broken);
  return broken == 0 ? 0 : 1;
}
