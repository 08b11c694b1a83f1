// zevlink-cli's run in-process against the simulated box on virtual time,
// for what the real program can only show by waiting for real: ten Connect
// attempts at a silent box take half a minute on a pseudo-terminal.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_fixture.h"
#include "cli/cli_program.h"
#include "cli/cli_program_testing.h"
#include "cli/json.h"
#include "link/loader_link.h"
#include "resources/product_version.h"
#include "tests/support/sim_channel.h"
#include "tests/support/text_lines.h"

namespace zev::testing {
namespace {

// Settings and maintenance files in directories of the test's own.
using CliOnSimulatedBox = AppTest;

TEST_F(CliOnSimulatedBox, SilentBoxIsReportedAsNotAnswering) {
  SimChannel box({"--silent"});
  ASSERT_TRUE(box.Started()) << box.Error();
  std::ostringstream out, err;
  cli::CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};

  EXPECT_EQ(cli::CliMainOnChannel(box, {"--port", "/dev/ttyZEV0", "--speed", "115200", "connect"}, io), 3);
  EXPECT_EQ(Lines(out.str()),
            (std::vector<std::string>{"Connecting to ZEV Loader ...", "Connecting to ZEV loader failed!"}));
  const std::vector<std::string> errLines = Lines(err.str());
  ASSERT_FALSE(errLines.empty());
  EXPECT_EQ(errLines.front(), "zevlink: Cannot connect to ZEV loader!") << err.str();
  EXPECT_EQ(errLines.back(), "-3001: the box did not answer") << err.str();
  // Connect's ten attempts, as the window makes them, each on the named
  // port and each given its full negotiation time.
  EXPECT_EQ(box.opened, std::vector<std::string>(10, "/dev/ttyZEV0"));
  EXPECT_GE(box.ElapsedMs(), 30000u);
  EXPECT_FALSE(box.IsOpen());
}

TEST_F(CliOnSimulatedBox, ConnectAndCurrentShowTheBoxUnderTheWindowsLabels) {
  SimChannel box({"--serial", "20012345"});
  ASSERT_TRUE(box.Started()) << box.Error();
  std::ostringstream out, err;
  cli::CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};

  ASSERT_EQ(cli::CliMainOnChannel(box, {"--port", "/dev/ttyZEV0", "--speed", "115200", "current"}, io), 0) << err.str();
  const std::vector<std::string> shown = {"Loader    0.05", "Firmware  unknown", "Logic     unknown",
                                          "SN:       20012345", "MAC:      02E5A7200123"};
  std::vector<std::string> expected = {"Connecting to ZEV Loader ...", "Connecting to ZEV Loader passed!"};
  expected.insert(expected.end(), shown.begin(), shown.end());
  expected.insert(expected.end(), {"Reading current versions, please wait.", "Reading current versions passed!"});
  expected.insert(expected.end(), shown.begin(), shown.end());
  expected.push_back("Starting firmware please wait....");
  EXPECT_EQ(Lines(out.str()), expected);
  EXPECT_EQ(err.str(), "");
}

TEST_F(CliOnSimulatedBox, AttemptsSetHowOftenConnectTries) {
  for (int attempts : {1, 3}) {
    SimChannel box({"--silent"});
    ASSERT_TRUE(box.Started()) << box.Error();
    std::ostringstream out, err;
    cli::CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};
    EXPECT_EQ(cli::CliMainOnChannel(
                  box, {"-p", "/dev/ttyZEV0", "-b", "115200", "--attempts", std::to_string(attempts), "connect"}, io),
              3);
    EXPECT_EQ(box.opened, std::vector<std::string>(attempts, "/dev/ttyZEV0"));
  }
}

}  // namespace
}  // namespace zev::testing
