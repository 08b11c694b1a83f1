#pragma once
// The fixture of the end-to-end tests of zevlink-cli: a simulated box on a
// pseudo-terminal with a state file, a maintenance directory and a settings
// directory of the test's own. Header only: it uses the simulator's state
// loader, which only the end-to-end tests link.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/state_file.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/json_document.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/sim_process.h"

namespace zev::testing {

class CliBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(CliExecutable().empty()) << "ZEVLINK_CLI names the zevlink-cli to test"; }

  // A box from `args`, or from the state file the last one left.
  void StartSim(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--state", state.File("box.state")});
    sim = std::make_unique<SimProcess>(args);
    ASSERT_TRUE(sim->Started()) << sim->ErrorOutput();
  }
  // Firmware 1.02 and logic 0.03.
  void PutMaintenanceFiles(int extraRecords = 8) {
    WriteFile(files.File("ZVFWIMG5.102"), FirmwareImage102(extraRecords));
    WriteFile(files.File("ZVLOGIC0.003"), JedecFile());
  }
  // The box's port and speed, the maintenance directory, then `args`.
  CliResult Cli(std::vector<std::string> args, const std::function<void(const std::string&)>& onOutput = {}) {
    std::vector<std::string> all = {"--port", sim ? sim->Port() : "/dev/null", "--speed", "115200", "--files",
                                    files.Path()};
    all.insert(all.end(), args.begin(), args.end());
    return RunCli(all, config.Path(), onOutput);
  }
  // The record on standard output; null (on which every member lookup
  // throws, failing the test) when it is not one JSON document.
  JsonDocument Json(const CliResult& r) {
    std::optional<JsonDocument> doc = ParseJson(r.out);
    EXPECT_TRUE(doc.has_value()) << "not one JSON document: " << r.out;
    return doc.value_or(JsonDocument());
  }
  // Everything the box holds, as its state file shows it once stopped.
  std::string BoxState() {
    EXPECT_EQ(sim->Stop(), 0) << sim->ErrorOutput();
    return ReadFile(state.File("box.state"));
  }
  // The box as its state file shows it once stopped.
  zev5sim::Device Box() {
    sim->Stop();
    zev5sim::Device box;
    std::string error;
    EXPECT_TRUE(zev5sim::LoadState(state.File("box.state"), box, error)) << error;
    return box;
  }
  uint8_t FlashByte(uint32_t address) { return Box().FlashByte(address); }

  TempDir config, files, state;
  std::unique_ptr<SimProcess> sim;
};

}  // namespace zev::testing
