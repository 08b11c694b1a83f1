// zevlink-cli in-process against the simulated box: what depends on the
// INI settings file and the [Ports] map of POSIX systems.

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_fixture.h"
#include "cli/cli_program.h"
#include "cli/cli_program_testing.h"
#include "link/loader_link.h"
#include "resources/product_version.h"
#include "tests/support/json_document.h"
#include "tests/support/sim_channel.h"
#include "tests/support/text_lines.h"

namespace zev::testing {
namespace {

// Settings and maintenance files in directories of the test's own.
using CliOnSimulatedBox = AppTest;

TEST_F(CliOnSimulatedBox, RefusedSettingsAreNamedWithTheirFileAndKey) {
  WriteIni("[ZEV5 ARM11]\nBaudrate=fast\nComPort=25\nZevIP=10.0.0.300\nSubnet=255.255.255.0\n"
           "Gateway=1234567890123456\nHostIP=10.0.0.9\nMergeRecords=yes\n"
           "[Ports]\nCOM1=/dev/ttyZEV0\nLPT1=/dev/lp0\nCOM2=\nCOM300=/dev/ttyZEV5\nCOM25=/dev/ttyZEV6\n");
  SimChannel box;
  ASSERT_TRUE(box.Started()) << box.Error();
  std::ostringstream out, err;
  cli::CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};
  // The command line overrides the port, the speed and the address, so only
  // the other values are the run's to complain about.
  EXPECT_EQ(cli::CliMainOnChannel(box, {"-p", "COM1", "-b", "115200", "--ip", "10.0.0.2", "connect"}, io), 3)
      << err.str();
  const std::string prefix = "zevlink-cli: " + IniPath() + ": ";
  std::vector<std::string> refused;
  for (const std::string& line : Lines(err.str())) {
    if (line.rfind(prefix, 0) == 0) refused.push_back(line.substr(prefix.size()));
  }
  ASSERT_EQ(refused.size(), 5u) << err.str();
  EXPECT_EQ(refused[0].rfind("[ZEV5 ARM11] Gateway=\"1234567890123456\" refused: longer than 15", 0), 0u) << refused[0];
  EXPECT_EQ(refused[1].rfind("[ZEV5 ARM11] MergeRecords=\"yes\" refused: not a number", 0), 0u) << refused[1];
  EXPECT_EQ(refused[2].rfind("[Ports] LPT1=\"/dev/lp0\" refused: not a COM name", 0), 0u) << refused[2];
  EXPECT_EQ(refused[3].rfind("[Ports] COM2=\"\" refused: names no device", 0), 0u) << refused[3];
  // COM25 is a port like the others (--port takes it); there is no COM300.
  EXPECT_EQ(refused[4], "[Ports] COM300=\"/dev/ttyZEV5\" refused: not a COM name (COM1, COM2, ...); ignored");

  // Without the overrides the index and address values are named too.
  std::ostringstream out2, err2;
  cli::CliIo io2{out2, err2, false, false, [] { return std::optional<std::string>(); }};
  cli::CliMainOnChannel(box, {"connect"}, io2);
  for (const char* part : {"Baudrate=\"fast\" refused: not a number; 0 (9600) is used",
                           "ComPort=\"25\" refused: not an entry of the list", "ZevIP=\"10.0.0.300\" refused"}) {
    EXPECT_NE(err2.str().find(part), std::string::npos) << part << "\n" << err2.str();
  }
}

TEST_F(CliOnSimulatedBox, SaveThatCannotWriteFailsTheRunAndSaysWhy) {
  std::filesystem::create_directories(IniPath());  // a directory where the settings file belongs
  SimChannel box;
  ASSERT_TRUE(box.Started()) << box.Error();
  std::ostringstream out, err;
  cli::CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};
  EXPECT_EQ(cli::CliMainOnChannel(box, {"-p", "/dev/ttyZEV0", "-b", "115200", "--save", "connect"}, io), 1);
  EXPECT_NE(err.str().find("zevlink-cli: --save: the settings could not be written to " + IniPath() + ": " +
                           IniPath() + " is a directory"),
            std::string::npos)
      << err.str();

  // The same run without the obstacle saves and passes.
  std::filesystem::remove(IniPath());
  std::ostringstream out2, err2;
  cli::CliIo io2{out2, err2, false, false, [] { return std::optional<std::string>(); }};
  EXPECT_EQ(cli::CliMainOnChannel(box, {"-p", "COM2", "-b", "115200", "--save", "connect"}, io2), 0) << err2.str();
  EXPECT_EQ(err2.str().find("--save"), std::string::npos) << err2.str();
  EXPECT_NE(ReadIni().find("ComPort=1"), std::string::npos) << ReadIni();
}

TEST_F(CliOnSimulatedBox, SavedPortDeviceIsTheNextRunsPort) {
  // One device the port list offers (a ttyUSB node) and one it offers only
  // because it is remembered (a node of another name elsewhere).
  std::ofstream(m_dev.File("ttyUSB0")) << "";
  std::ofstream(m_files.File("ttyZEV9")) << "";
  for (const std::string& device : {m_dev.File("ttyUSB0"), m_files.File("ttyZEV9")}) {
    WriteIni("[ZEV5 ARM11]\nComPort=5\n");
    auto run = [](const std::vector<std::string>& args) {
      SimChannel box;
      EXPECT_TRUE(box.Started()) << box.Error();
      std::ostringstream out, err;
      cli::CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};
      EXPECT_EQ(cli::CliMainOnChannel(box, args, io), 0) << err.str();
      return box.opened.empty() ? std::string() : box.opened.front();
    };
    EXPECT_EQ(run({"-p", device, "-b", "115200", "--save", "connect"}), device);
    EXPECT_NE(ReadIni().find("ComPort=5\n"), std::string::npos) << ReadIni();
    EXPECT_EQ(run({"-b", "115200", "connect"}), device) << ReadIni();
    {
      // Gone (unplugged): the COM choice is used, and the run says why.
      std::filesystem::rename(device, device + ".away");
      SimChannel box;
      ASSERT_TRUE(box.Started()) << box.Error();
      std::ostringstream out, err;
      cli::CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};
      EXPECT_EQ(cli::CliMainOnChannel(box, {"-b", "115200", "connect"}, io), 0) << err.str();
      EXPECT_EQ(box.opened.front(), PortName(5));
      EXPECT_NE(err.str().find(IniPath() + ": [ZEV5 ARM11] PortDevice=\"" + device +
                               "\" refused: no such device now; the ComPort choice is used"),
                std::string::npos)
          << err.str();
      std::filesystem::rename(device + ".away", device);
    }
    // A COM name given and saved replaces the device.
    EXPECT_EQ(run({"-p", "COM2", "-b", "115200", "--save", "connect"}), PortName(1));
    EXPECT_EQ(run({"-b", "115200", "connect"}), PortName(1)) << ReadIni();
  }
}

// A record file another program keeps locked past the run's wait: the run
// gives its record up and says so, and the file keeps what it had. The
// wait is shortened here; the end-to-end tests show the real limit's words
// and a lock let go or a wait stopped.
TEST_F(CliOnSimulatedBox, ARecordFileLockedPastTheWaitIsGivenUpAndKeepsItsLines) {
  const std::string log = m_files.File("runs.jsonl");
  std::ofstream(log) << "{\"earlier\":true}\n";
  const int held = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  SimChannel box;
  ASSERT_TRUE(box.Started()) << box.Error();
  std::ostringstream out, err;
  cli::CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};
  io.recordLockWait = std::chrono::milliseconds(1000);
  const auto start = std::chrono::steady_clock::now();
  const int status = cli::CliMainOnChannel(box, {"-b", "115200", "--record-append", log, "current"}, io);
  const auto waited = std::chrono::steady_clock::now() - start;
  ::close(held);
  EXPECT_EQ(status, 4) << err.str();
  const std::vector<std::string> lines = Lines(err.str());
  EXPECT_NE(err.str().find("zevlink-cli: waiting for " + log + ", locked by another program (at most 1 s)\n"),
            std::string::npos)
      << err.str();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "zevlink-cli: --record-append: the JSON record was not appended: " + log +
                              ": locked by another program for more than 1 s");
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  std::ifstream in(log);
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_EQ(kept.str(), "{\"earlier\":true}\n");
}

TEST_F(CliOnSimulatedBox, JsonRecordIsUtf8AndNamesVersionTimesDeviceAndTransmittedSettings) {
  WriteIni("[Ports]\nCOM4=/dev/ttyZEV4\n");
  SimChannel box({"--serial", "12\xe9" "45678"});
  ASSERT_TRUE(box.Started()) << box.Error();
  std::ostringstream out, err;
  cli::CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};
  ASSERT_EQ(cli::CliMainOnChannel(box,
                                  {"--json", "-p", "COM4", "-b", "115200", "--ip", "10.0.0.2", "--mask", "255.255.0.0",
                                   "--gateway", "10.0.0.1", "--host", "10.0.0.9", "--config", "site.cfg", "transmit"},
                                  io),
            0)
      << err.str();
  const std::string text = out.str();
  // The box's stray byte is escaped, so the record is UTF-8 throughout.
  EXPECT_NE(text.find("\"serial\":\"12\\u00e945678\""), std::string::npos) << text;
  for (unsigned char c : text) EXPECT_LT(c, 0x80) << text;
  std::optional<JsonDocument> doc = ParseJson(text);
  ASSERT_TRUE(doc) << text;
  EXPECT_EQ(doc->at("tool_version"), res::ProductVersion());
  for (const char* stamp : {"started", "finished"}) {
    const std::string t = doc->at(stamp).get<std::string>();
    ASSERT_EQ(t.size(), 20u) << stamp << ": " << t;
    EXPECT_EQ(t[4], '-');
    EXPECT_EQ(t[10], 'T');
    EXPECT_EQ(t.back(), 'Z');
  }
  EXPECT_LE(doc->at("started").get<std::string>(), doc->at("finished").get<std::string>());
  EXPECT_EQ(doc->at("port"), "COM4");
  EXPECT_EQ(doc->at("device"), "/dev/ttyZEV4");
  const JsonDocument& transmit = doc->at("commands").at(1);
  EXPECT_EQ(transmit.at("name"), "transmit");
  // Read in the order it was written: the settings as they went to the box.
  EXPECT_EQ(transmit.at("settings").dump(),
            "{\"ip\":\"10.0.0.2\",\"mask\":\"255.255.0.0\",\"gateway\":\"10.0.0.1\",\"host\":\"10.0.0.9\","
            "\"config\":\"site.cfg\",\"config_in_box\":\"site.cfg\",\"no_gateway\":false}");
  EXPECT_FALSE(doc->at("commands").at(0).contains("settings"));  // only Transmit writes settings
}

}  // namespace
}  // namespace zev::testing
