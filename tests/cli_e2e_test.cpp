// zevlink-cli, the real executable, against zev5-sim on a pseudo-terminal:
// its output, its exit status and what it leaves in the box.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resources/product_version.h"
#include "sim/state_file.h"
#include "tests/support/cli_box_fixture.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/json_document.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"
#include "tests/support/srec_tools.h"

namespace zev {
namespace {

using testing::JsonDocument;
using testing::CliExecutable;
using testing::CliResult;
using testing::RunCli;
using testing::SimProcess;
using testing::TempDir;

// Runs sha256sum on the path and keeps the text before the first space of its first output line,
// which is the hex digest. That gives the JSON record's sha256 fields a reference computed outside
// the tool. If popen fails, an empty string comes back. If no line can be read, out is empty, find
// returns npos, and substr(0, npos) also yields an empty string.
std::string FileSha256(const std::string& path) {
  std::string cmd = "sha256sum '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  char buf[128] = {};
  std::string out = fgets(buf, sizeof buf, p) != nullptr ? std::string(buf) : std::string();
  pclose(p);
  return out.substr(0, out.find(' '));
}

// Adds nothing to CliBoxTest. It only names these tests, which use the base's helpers: StartSim,
// Cli, FlashByte, Box, Json, sim and the files, config and state directories.
class CliEndToEnd : public testing::CliBoxTest {};

TEST_F(CliEndToEnd, ConnectAndCurrentPrintEveryStatusLineAndHandTheBoxBack) {
  // The box's firmware, logic and serial are fixed by simulator options, so the version lines
  // expected below are known in advance.
  StartSim({"--firmware-value", "0x2965", "--logic-value", "8002", "--serial", "12345678"});
  CliResult r = Cli({"current"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // The box as the window's labels show it, after each command that read it.
  const std::vector<std::string> box = {"Loader    0.05", "Firmware  1.01", "Logic     0.02", "SN:       12345678",
                                        "MAC:      02E5A7123456"};
  // Stdout is compared line for line. The box lines appear twice because both the implicit connect
  // and current read the box, and each prints the labels after it. The run ends with the line that
  // starts the firmware.
  std::vector<std::string> expected = {"Connecting to ZEV Loader ...", "Connecting to ZEV Loader passed!"};
  expected.insert(expected.end(), box.begin(), box.end());
  expected.insert(expected.end(), {"Reading current versions, please wait.", "Reading current versions passed!"});
  expected.insert(expected.end(), box.begin(), box.end());
  expected.push_back("Starting firmware please wait....");
  EXPECT_EQ(r.OutLines(), expected);
  EXPECT_EQ(r.err, "");

  // "connect" named as well is still pressed once; --quiet keeps only the outcome.
  CliResult quiet = Cli({"--quiet", "connect", "current"});
  EXPECT_EQ(quiet.exitStatus, 0) << quiet.err;
  // Exactly one line: connect's status, both copies of the box lines and the closing firmware line
  // are all suppressed.
  EXPECT_EQ(quiet.out, "Reading current versions passed!\n");
}

TEST_F(CliEndToEnd, UpdateOfAFreshBoxThenTheJsonRecordShowsTheNewVersions) {
  // A fresh box with only a serial set. The JSON record later shows the MAC derived from it.
  StartSim({"--serial", "20012345"});
  // Places the firmware and logic files the update needs. The record below names them as
  // ZVFWIMG5.102 and ZVLOGIC0.003.
  PutMaintenanceFiles();
  CliResult update = Cli({"update"});
  ASSERT_EQ(update.exitStatus, 0) << update.err;
  EXPECT_TRUE(update.OutHas("Firmware: Programming Flash ... passed!"));
  // Off a terminal progress is a few plain lines per phase, without
  // escapes: the first of each step of ten percent, and the last percentage
  // the phase reached, where the window's line ended (99 % for the logic).
  std::map<std::string, std::vector<int>> logged;
  // Collects progress lines by phase. The phase is the text before the last "( ", and the number
  // is parsed from just after it. For example, "Logic: Verifying ... ( 40% )" files 40 under
  // "Logic: Verifying ... ". Other lines are skipped.
  for (const std::string& line : update.OutLines()) {
    const size_t open = line.rfind("( ");
    // The size check must come first, because compare would throw on a line shorter than three
    // characters.
    if (open == std::string::npos || line.size() < 3 || line.compare(line.size() - 3, 3, "% )") != 0) continue;
    logged[line.substr(0, open)].push_back(std::stoi(line.substr(open + 2)));
  }
  for (const auto& [phase, percents] : logged) {
    std::set<int> tenths;
    // Every percentage but the last must fall in a different tens bucket (value / 10). The last is
    // exempt because it may share its bucket with an earlier line. For example, 0, 10, …, 90, 99:
    // 99 / 10 = 9 is the same as for 90.
    for (size_t i = 0; i + 1 < percents.size(); ++i) {
      EXPECT_TRUE(tenths.insert(percents[i] / 10).second) << "a second line in one step of ten: " << phase;
    }
    // adjacent_find with greater_equal finds the first pair where a value is not below its
    // successor. Finding none means the list strictly rises, with no repeats.
    EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end(), std::greater_equal<int>()) == percents.end())
        << "a line twice, or out of order: " << phase << ::testing::PrintToString(percents);
  }
  // At least five lines per long phase shows progress was logged along the way, not just at the
  // end.
  EXPECT_GE(logged["Logic: Verifying ... "].size(), 5u);
  EXPECT_GE(logged["Firmware: Programming Flash ... "].size(), 5u);
  EXPECT_EQ(logged["Firmware: Programming Flash ... "].back(), 100);
  // The logic phases end at 99, as the window's progress line did, while the firmware's
  // programming reaches 100.
  EXPECT_EQ(logged["Logic: Programming ... "].back(), 99);
  EXPECT_EQ(logged["Logic: Verifying ... "].back(), 99);
  // No escape or carriage return, since the output is captured and is not a terminal.
  EXPECT_EQ(update.out.find('\033'), std::string::npos);
  EXPECT_EQ(update.out.find('\r'), std::string::npos);
  EXPECT_TRUE(update.OutHas("Updating firmware and logic passed!"));
  EXPECT_EQ(update.OutLines().back(), "Starting firmware please wait....");

  // The update has already run, so "before" already shows the new versions and "after" must match
  // it.
  CliResult again = Cli({"--json", "current"});
  ASSERT_EQ(again.exitStatus, 0) << again.err;
  JsonDocument doc = Json(again);
  // The port in the record is the simulator's device path, because Cli points the tool at it.
  EXPECT_EQ(doc.at("port"), sim->Port());
  EXPECT_EQ(doc.at("speed"), 115200);
  EXPECT_EQ(doc.at("before").at("loader"), "0.05");
  EXPECT_EQ(doc.at("before").at("firmware"), "1.02");
  EXPECT_EQ(doc.at("before").at("logic"), "0.03");
  EXPECT_EQ(doc.at("before").at("serial"), "20012345");
  EXPECT_EQ(doc.at("before").at("mac"), "02E5A7200123");
  EXPECT_EQ(doc.at("after").at("firmware"), "1.02");
  EXPECT_EQ(doc.at("files").at("firmware").at("version"), "1.02");
  // The digest is checked against sha256sum's own, not against anything the tool computed.
  EXPECT_EQ(doc.at("files").at("firmware").at("sha256"), FileSha256(files.File("ZVFWIMG5.102")));
  EXPECT_EQ(doc.at("files").at("logic").at("path"), files.File("ZVLOGIC0.003"));
  EXPECT_EQ(doc.at("files").at("logic").at("sha256"), FileSha256(files.File("ZVLOGIC0.003")));
  // The record lists the implicit connect as a command of its own, ahead of current.
  ASSERT_EQ(doc.at("commands").size(), 2u);
  EXPECT_EQ(doc.at("commands").at(0).at("name"), "connect");
  const JsonDocument& current = doc.at("commands").at(1);
  EXPECT_EQ(current.at("name"), "current");
  EXPECT_EQ(current.at("result"), "passed");
  EXPECT_EQ(current.at("status"), "Reading current versions passed!");
  // messages must be present as an array, even if empty.
  EXPECT_TRUE(current.at("messages").is_array());
  EXPECT_EQ(doc.at("exit"), 0);
  EXPECT_EQ(again.err, "");

  // Up to date: Update is not offered, and there is nothing to do.
  CliResult nothing = Cli({"update"});
  // An up-to-date box is still success (status 0). The explanation goes to stderr and no erase is
  // started.
  EXPECT_EQ(nothing.exitStatus, 0) << nothing.err;
  EXPECT_FALSE(nothing.OutHas("Firmware: Erasing Flash ..."));
  EXPECT_TRUE(nothing.ErrHas("zevlink-cli: update: nothing to do, the box has the newest firmware and logic versions"))
      << nothing.err;
}

TEST_F(CliEndToEnd, VersionIsTheAboutBoxsAndNeedsNoBox) {
  // Both spellings are run without StartSim: the version needs no port and no box. The line has
  // the same form that zev5-sim prints for --version.
  for (const char* option : {"--version", "-V"}) {
    CliResult r = RunCli({option}, config.Path());
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "zevlink-cli " + std::string(res::ProductVersion()) + " (ZEV5 ARM11/Cortex)\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliEndToEnd, EraseIsDeclinedWithoutATerminalAndDoneWithYes) {
  StartSim({"--firmware-value", "0x2965", "--logic-value", "8002"});
  // Without a terminal, erase cannot ask, so it is refused with status 1. The prompt text still
  // appears on stderr, and the erase never starts.
  CliResult declined = Cli({"erase"});
  EXPECT_EQ(declined.exitStatus, 1);
  EXPECT_TRUE(declined.ErrHas("zevlink: Erase Flash and EPLD?")) << declined.err;
  EXPECT_NE(declined.err.find("not a terminal"), std::string::npos);
  EXPECT_FALSE(declined.OutHas("Erasing Flash and EPLD ..."));

  // --yes answers the prompt. current then runs after the erase in the same invocation.
  CliResult erased = Cli({"--yes", "erase", "current"});
  EXPECT_EQ(erased.exitStatus, 0) << erased.err;
  EXPECT_TRUE(erased.OutHas("Erasing Flash and EPLD passed!"));
  JsonDocument doc = Json(Cli({"--json", "current"}));
  // After an erase, the record reports no firmware or logic version at all (null), not a zero
  // version.
  EXPECT_TRUE(doc.at("before").at("firmware").is_null());
  EXPECT_TRUE(doc.at("before").at("logic").is_null());
}

TEST_F(CliEndToEnd, TransmitWithAConfigurationHostWritesTheRecordOnly) {
  // A run with only the serial set.
  StartSim({"--serial", "12345678"});
  // With a configuration host, transmit writes the setup record and leaves the configuration to be
  // fetched by the box.
  CliResult r = Cli({"--ip", "10.0.0.2", "--mask", "255.255.255.0", "--gateway", "10.0.0.1", "--host", "10.0.0.9",
                     "--config", "target.cfg", "transmit"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Writing setup data passed"));
  // Taken together, the assertions in these tests read the record at 0x1008000 as: IP at +8..+11,
  // mask at +12..+15, gateway at +16..+19, host at +20..+23, and the configuration name from +24.
  // Here +8 is the IP's first octet (10) and +23 the host's last (9).
  EXPECT_EQ(FlashByte(0x1008000 + 8), 10);
  EXPECT_EQ(FlashByte(0x1008000 + 23), 9);
  EXPECT_EQ(FlashByte(0x1008000 + 24), 't');
  // The configuration area at 0x10C0000 stays erased, because with a host the configuration itself
  // is not stored.
  EXPECT_EQ(FlashByte(0x10C0000), 0xFF);
}

TEST_F(CliEndToEnd, AMaskGatewayOrHostThatIsNoAddressIsRefusedBeforeTheBoxIsTouched) {
  StartSim({"--serial", "12345678"});
  const std::vector<std::vector<std::string>> refused = {
      {"--mask", "foo", "--gateway", "1.2.3"}, {"--gateway", "10.0.0.256"}, {"--host", "confighost"}};
  for (std::vector<std::string> args : refused) {
    // --ip is put in front, so args[2] and args[3] are each case's first option and its value. For
    // the first case that is "--mask" and "foo"; only that first bad value has to be named.
    args.insert(args.begin(), {"--ip", "10.0.0.2"});
    args.push_back("transmit");
    CliResult r = Cli(args);
    // Status 2 with empty stdout: the tool stopped at option checking, before Connect printed
    // anything.
    EXPECT_EQ(r.exitStatus, 2) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.out.empty()) << "nothing was sent: " << r.out;
    EXPECT_NE(r.err.find(args[2] + ": " + args[3] + " is not a dotted IPv4 address"), std::string::npos) << r.err;
  }
  // One check after all three cases covers every refusal, since any of them writing would have set
  // this byte.
  EXPECT_EQ(FlashByte(0x1008000 + 8), 0xFF) << "no setup record was written";

  // All ones stays an address: a /32 mask.
  StartSim();
  CliResult r = Cli({"--ip", "10.0.0.2", "--mask", "255.255.255.255", "--gateway", "10.0.0.1", "--host", "10.0.0.9",
                     "--config", "target.cfg", "transmit"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(FlashByte(0x1008000 + 8), 10);
  EXPECT_EQ(FlashByte(0x1008000 + 15), 0xFF);
  EXPECT_EQ(FlashByte(0x1008000 + 19), 1);
}

// An address the box could never work with is refused before Connect: not
// a frame goes out, and the box keeps what it held. The values may come
// from the options or from the settings Transmit would take them from.
TEST_F(CliEndToEnd, AnAddressTheBoxCannotUseIsRefusedBeforeAnythingIsSent) {
  StartSim({"--serial", "12345678"});
  struct Case {
    // Each case rewrites the user's settings file, so a gateway from one case cannot leak into the
    // next.
    std::string stored;  // the settings file, "" for none
    std::vector<std::string> args;
    std::string error;
  };
  // The first five cases check the values given as options. The last takes its gateway from the
  // settings file, which is why the error names "setting Gateway" rather than the option.
  const Case cases[] = {
      {"", {"--ip", "127.0.0.5"}, "--ip: 127.0.0.5 is a loopback address (127.0.0.0/8)"},
      {"", {"--ip", "10.0.0.0", "--mask", "255.255.255.0"}, "--ip: 10.0.0.0 is the network address of 10.0.0.0/24"},
      {"",
       {"--ip", "10.0.0.2", "--gateway", "10.0.0.2"},
       "--gateway: 10.0.0.2 is the box's own address (--ip 10.0.0.2)"},
      {"", {"--ip", "10.0.0.2", "--mask", "255.0.255.0"}, "--mask: 255.0.255.0 is not a subnet mask"},
      {"", {"--ip", "10.0.0.2", "--host", "224.0.0.9"}, "--host: 224.0.0.9 is a multicast address (224.0.0.0/4)"},
      {"[ZEV5 ARM11]\nSubnet=255.255.0.0\nGateway=10.0.0.2\n",
       {"--ip", "10.0.0.2"},
       "setting Gateway: 10.0.0.2 is the box's own address (--ip 10.0.0.2)"},
  };
  for (const Case& c : cases) {
    testing::WriteFile(config.File("Quorvex/zevlink.ini"), c.stored);
    std::vector<std::string> args = c.args;
    // --trace is added so that any frame sent would show as a " sent " line on stderr. Its absence
    // proves nothing went out.
    args.insert(args.end(), {"--trace", "--config", "target.cfg", "transmit"});
    CliResult r = Cli(args);
    EXPECT_EQ(r.exitStatus, 2) << r.err;
    EXPECT_NE(r.err.find("zevlink-cli: " + c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(" sent "), std::string::npos) << "not a frame went out: " << r.err;
    EXPECT_EQ(r.out, "") << "not even Connect ran";
  }
  // A single check after the loop: none of the refused runs reached the box's record.
  EXPECT_EQ(FlashByte(0x1008000 + 8), 0xFF) << "no setup record was written";
}

// What the box takes but what works only in an unusual network is written,
// with a warning on standard error, in the record and nowhere hidden.
TEST_F(CliEndToEnd, AnUnusualButWorkableSetupIsWrittenWithAWarning) {
  // A run with only the serial set.
  StartSim({"--serial", "12345678"});
  CliResult r = Cli({"--json", "--ip", "10.0.0.2", "--mask", "255.255.255.0", "--gateway", "10.0.1.1", "--host",
                     "10.0.0.2", "--config", "target.cfg", "transmit"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string gateway =
      "--gateway: 10.0.1.1 is outside the box's subnet 10.0.0.0/24 (--ip 10.0.0.2, --mask 255.255.255.0): the box "
      "cannot reach it directly";
  const std::string host =
      "--host: 10.0.0.2 is the box's own address (--ip 10.0.0.2): the box will ask itself for its configuration";
  EXPECT_TRUE(r.ErrHas("zevlink-cli: warning: " + gateway)) << r.err;
  EXPECT_TRUE(r.ErrHas("zevlink-cli: warning: " + host)) << r.err;
  JsonDocument doc = Json(r);
  // The JSON warnings carry the same texts as stderr, without the "zevlink-cli: warning: " prefix,
  // in the same order: gateway first, then host.
  ASSERT_EQ(doc.at("warnings").size(), 2u) << r.out;
  EXPECT_EQ(doc.at("warnings")[0], gateway);
  EXPECT_EQ(doc.at("warnings")[1], host);
  EXPECT_EQ(doc.at("commands").back().at("settings").at("no_gateway"), false);
  EXPECT_EQ(FlashByte(0x1008000 + 18), 1) << "written all the same";
  EXPECT_EQ(FlashByte(0x1008000 + 23), 2);

  // No gateway at all is a setup of its own, said in the record, not warned of.
  StartSim();
  // An empty --gateway means no gateway. It is recorded as no_gateway and triggers no warning.
  r = Cli({"--json", "--ip", "10.0.0.2", "--gateway", "", "--host", "10.0.0.9", "--config", "target.cfg", "transmit"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
  doc = Json(r);
  EXPECT_EQ(doc.at("warnings").size(), 0u);
  EXPECT_EQ(doc.at("commands").back().at("settings").at("no_gateway"), true);
  // The gateway field is left erased (0xFF) when there is no gateway.
  EXPECT_EQ(FlashByte(0x1008000 + 16), 0xFF);
}

// The box keeps 79 bytes of the configuration name. With a host it asks
// for that name, so a longer one is refused; without one the name is the
// path the files are stored from, and the record says what the box kept.
TEST_F(CliEndToEnd, ALongConfigurationNameIsRefusedWithAHostAndReportedAsKeptWithout) {
  StartSim({"--serial", "12345678"});
  // A 100-byte name cannot fit the 79 bytes the box keeps, so with a host the run is refused.
  const std::string longName(100, 'c');
  CliResult refused = Cli({"--trace", "--ip", "10.0.0.2", "--host", "10.0.0.9", "--config", longName, "transmit"});
  EXPECT_EQ(refused.exitStatus, 2) << refused.err;
  EXPECT_TRUE(refused.ErrHas("zevlink-cli: --config: the name is 100 bytes, the box keeps at most 79 of it: with a "
                             "configuration host (--host 10.0.0.9) it would ask for the name cut short"))
      << refused.err;
  // The refusal comes before any frame is sent.
  EXPECT_EQ(refused.err.find(" sent "), std::string::npos) << refused.err;

  // A path whose 79th and 80th bytes are one character (\xC3\xA9).
  const std::string dir = files.Path() + "/";
  // The directory must be short enough that 78 - dir.size() is not negative. The 'd' padding then
  // brings the path to exactly 78 bytes before the two-byte é.
  ASSERT_LT(dir.size(), 70u) << dir;
  // For example, a 20-byte directory gets 58 'd's, which makes 78 bytes. \xC3 is then byte 79 and
  // \xA9 byte 80, so the 79-byte cut splits the character.
  const std::string path = dir + std::string(78 - dir.size(), 'd') + "\xC3\xA9/box.cfg";
  testing::WriteFile(path, "[REGS]\n");
  CliResult stored = Cli({"--json", "--ip", "10.0.0.2", "--host", "", "--config", path, "transmit"});
  EXPECT_EQ(stored.exitStatus, 0) << stored.err;
  const JsonDocument settings = Json(stored).at("commands").back().at("settings");
  EXPECT_EQ(settings.at("config"), path);
  // The record reports 78 bytes, dropping the split character whole. The box's field below holds
  // 79 bytes, including the lone \xC3.
  EXPECT_EQ(settings.at("config_in_box"), path.substr(0, 78));
  const zev5sim::Device box = Box();
  std::string inBox;
  // Reads the name from +24 up to its terminating zero, capped at 80 bytes so an unterminated
  // field cannot run on.
  for (uint32_t a = 0x1008000 + 24; box.FlashByte(a) != 0 && inBox.size() < 80; ++a) {
    inBox += static_cast<char>(box.FlashByte(a));
  }
  EXPECT_EQ(inBox, path.substr(0, 79)) << "the box's field is as the window writes it";
  // Without a host, the configuration itself was stored at 0x10C0000.
  EXPECT_NE(box.FlashByte(0x10C0000), 0xFF) << "the configuration was stored";
}

TEST_F(CliEndToEnd, TransmitWithoutAHostStoresTheConfigurationOrSaysWhichFileIsBad) {
  StartSim({"--serial", "12345678"});
  // box.cfg pulls regs.txt in through a FILE line, so storing it has to read both files.
  std::ofstream(files.File("regs.txt")) << "R1 = 5\n";
  std::ofstream(files.File("box.cfg")) << "[REGS]\nFILE $regs.txt\n";
  CliResult stored = Cli({"--host", "255.255.255.255", "--config", files.File("box.cfg"), "transmit"});
  EXPECT_EQ(stored.exitStatus, 0) << stored.err;
  EXPECT_TRUE(stored.OutHas("Writing setup data passed"));

  CliResult missing = Cli({"--host", "", "--config", files.File("nowhere.cfg"), "transmit"});
  // A configuration file that cannot be read ends with status 4. The last stderr line starts with
  // the code -4010.
  EXPECT_EQ(missing.exitStatus, 4);
  EXPECT_TRUE(missing.ErrHas("Error: Transfer failed!")) << missing.err;
  EXPECT_EQ(missing.ErrLines().back().rfind("-4010: ", 0), 0u) << missing.err;
  // The box still holds what the previous transmit stored: the failure happened before anything
  // was erased.
  EXPECT_NE(FlashByte(0x10C0000), 0xFF) << "the earlier configuration stays: nothing was erased";
}

TEST_F(CliEndToEnd, ExitStatusNamesTheKindOfFailure) {
  // --fail-erase makes the simulated erase fail at 0x1080000. The firmware value gives erase and
  // update a box with firmware in it.
  StartSim({"--firmware-value", "0x2965", "--fail-erase", "0x1080000"});
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    // The prefix the last stderr line must start with: either the usage hint or a numbered error
    // code.
    std::string lastErrStart;
    // What the box may hold, after a failure that changed it.
    std::string state = "";
  };
  // Status 2 is a usage error, 4 a missing file and 1 a failure in the box. The connection tests
  // below add 3.
  const Case cases[] = {
      {"usage: speed", {"--speed", "4800", "connect"}, 2, "Try 'zevlink-cli --help'."},
      {"usage: option", {"--frobnicate", "connect"}, 2, "Try 'zevlink-cli --help'."},
      {"usage: missing value", {"connect", "--ip"}, 2, "Try 'zevlink-cli --help'."},
      {"firmware file missing", {"update"}, 4, "-4003: "},
      {"a sector that cannot be erased", {"--yes", "erase"}, 1, "-4006: ", "partly erased: run erase or update again"},
  };
  for (const Case& c : cases) {
    CliResult r = Cli(c.args);
    EXPECT_EQ(r.exitStatus, c.status) << c.what << "\n" << r.err;
    std::vector<std::string> err = r.ErrLines();
    // When the box was changed by the failure, the very last stderr line describes its state. It
    // is checked and removed, so the error code is expected on the line before it.
    if (!c.state.empty()) {
      ASSERT_FALSE(err.empty()) << c.what;
      EXPECT_EQ(err.back(), "zevlink-cli: after the failure: " + c.state) << c.what;
      err.pop_back();
    }
    ASSERT_FALSE(err.empty()) << c.what;
    // rfind(prefix, 0) returns 0 only when the line starts with the prefix.
    EXPECT_EQ(err.back().rfind(c.lastErrStart, 0), 0u) << c.what << ": " << err.back();
  }
}

TEST_F(CliEndToEnd, NoConnection) {
  // A port that does not exist fails Connect with status 3 and code -1001. No simulator is needed.
  CliResult noPort = RunCli({"--port", "/dev/zev-no-such-port", "connect"}, config.Path());
  EXPECT_EQ(noPort.exitStatus, 3);
  EXPECT_TRUE(noPort.ErrHas("zevlink: Cannot connect to ZEV loader!")) << noPort.err;
  EXPECT_TRUE(noPort.OutHas("Connecting to ZEV loader failed!"));
  EXPECT_EQ(noPort.ErrLines().back().rfind("-1001: ", 0), 0u) << noPort.err;

  // The simulator, started with --identify-length 12, answers in a way that makes the tool report
  // no ZEV5 connected.
  StartSim({"--identify-length", "12"});
  CliResult noLoader = Cli({"--json", "current"});
  EXPECT_EQ(noLoader.exitStatus, 3);
  EXPECT_TRUE(noLoader.ErrHas("zevlink: There is no ZEV5 connected!")) << noLoader.err;
  JsonDocument doc = Json(noLoader);
  // Only the failed connect is recorded: current never ran.
  ASSERT_EQ(doc.at("commands").size(), 1u) << "nothing runs after a failed Connect";
  EXPECT_EQ(doc.at("commands").at(0).at("result"), "failed");
  EXPECT_EQ(doc.at("exit"), 3);
}

TEST_F(CliEndToEnd, TraceShowsTheHelloAndRequestsWithTheirHeader) {
  StartSim({});
  CliResult r = Cli({"--trace", "connect"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  bool hello = false, helloAnswered = false, headed = false;
  for (const auto& line : r.ErrLines()) {
    // The hello is a sent frame whose trace line ends in "00 01 01". A matching recv line shows it
    // was answered.
    if (line.find(" sent ") != std::string::npos && line.size() >= 8 && line.substr(line.size() - 8) == "00 01 01") {
      hello = true;
    }
    if (line.find(" recv ") != std::string::npos && line.substr(line.size() - 8) == "00 01 01") helloAnswered = true;
    // A transaction's header: the flag bit, the sequence and the body length.
    size_t colon = line.find(':', line.find(" sent "));
    if (line.find(" sent ") != std::string::npos && colon != std::string::npos) {
      unsigned n = 0, b0 = 0, b1 = 0;
      // The line reads " sent N: b0 b1 …". Bit 0x10 of b0 flags a transaction. The low three bits
      // of b0 with b1 form an 11-bit body length, which equals the frame length N minus the two
      // header bytes. For example, N = 7, b0 = 0x10, b1 = 0x05.
      if (std::sscanf(line.c_str() + line.find(" sent ") + 6, "%u: %x %x", &n, &b0, &b1) == 3 && (b0 & 0x10) != 0 &&
          (((b0 & 7) << 8) | b1) == n - 2) {
        headed = true;
      }
    }
  }
  EXPECT_TRUE(hello) << r.err;
  EXPECT_TRUE(helloAnswered) << r.err;
  EXPECT_TRUE(headed) << r.err;
}

TEST_F(CliEndToEnd, SettingsAreLoadedAsStartUpLoadsThemAndSavedOnlyWithSave) {
  StartSim({});
  const std::string ini = config.File("Quorvex/zevlink.ini");
  std::filesystem::create_directories(config.File("Quorvex"));
  // The settings choose the port by number and map COM4 to the simulator. ComPort=3 must resolve
  // to COM4, as the record's port shows.
  std::ofstream(ini) << "[ZEV5 ARM11]\nComPort=3\nBaudrate=4\n[Ports]\nCOM4=" << sim->Port() << "\n";

  CliResult stored = RunCli({"--files", files.Path(), "--ip", "10.1.2.3", "--json", "connect"}, config.Path());
  EXPECT_EQ(stored.exitStatus, 0) << stored.err;
  EXPECT_EQ(Json(stored).at("port"), "COM4");
  auto iniText = [&] {
    std::ifstream in(ini);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  // Loading the settings and passing --ip must not write the IP back to the file.
  EXPECT_EQ(iniText().find("10.1.2.3"), std::string::npos) << "written without --save";

  CliResult saved = RunCli({"--files", files.Path(), "--ip", "10.1.2.3", "--save", "connect"}, config.Path());
  EXPECT_EQ(saved.exitStatus, 0) << saved.err;
  // With --save the IP is written as ZevIP, and the [Ports] mapping survives the rewrite.
  EXPECT_NE(iniText().find("ZevIP=10.1.2.3"), std::string::npos) << iniText();
  EXPECT_NE(iniText().find("COM4="), std::string::npos) << "the port mapping is kept";
}

TEST_F(CliEndToEnd, APortThatGoesDuringAnUpdateEndsTheRunAsALostConnection) {
  // --pace slows the simulated box, so the update is still programming when the simulator is
  // killed.
  StartSim({"--pace"});
  // A larger image than the maintenance files, so programming lasts long enough to be interrupted.
  std::ofstream(files.File("ZVFWIMG5.102"), std::ios::binary) << testing::FirmwareImage102(600);
  bool killed = false;
  // The callback sees stdout as it arrives. It kills the simulator only once, at the first
  // programming progress line.
  CliResult r = Cli({"update"}, [&](const std::string& out) {
    if (!killed && out.find("Firmware: Programming Flash ... ( ") != std::string::npos) {
      sim->Kill();
      killed = true;
    }
  });
  ASSERT_TRUE(killed) << r.out;
  // A port that disappears counts as a lost connection, status 3, not as a box failure.
  EXPECT_EQ(r.exitStatus, 3) << r.err;
  EXPECT_TRUE(r.ErrHas("zevlink: Firmware update failed!")) << r.err;
  // The kernel's own word for the cause follows in parentheses.
  const std::string lost = sim->Port() + ": the device was removed (";
  EXPECT_NE(r.err.find("\n\nThe connection to the box was lost: " + lost), std::string::npos) << r.err;
  EXPECT_TRUE(r.OutHas("Updating firmware and logic failed!"));
  // After the loss nothing more is sent, so the closing firmware-start line is absent.
  EXPECT_FALSE(r.OutHas("Starting firmware please wait....")) << "nothing is sent to a port that has gone";
  EXPECT_NE(r.err.find("\nupdate failed while programming the firmware: " + lost), std::string::npos) << r.err;
  EXPECT_TRUE(r.ErrHas("-3008: the connection to the box was lost")) << r.err;
  // The last line states the box's condition: the firmware was erased, so the update must be run
  // again.
  EXPECT_EQ(r.ErrLines().back(), "zevlink-cli: connection lost: firmware erased: run update again");
}

TEST_F(CliEndToEnd, MergedRecordsUpdateTheBoxWithFewerRequestsAndTheSameFlash) {
  // The version word, then 64 records of 64 bytes from 0x1080000: 65
  // requests one by one, or the version word and four blocks of 1024 bytes;
  // the valid marker comes last either way.
  testing::WriteFile(files.File("ZVFWIMG5.102"), testing::FirmwareImage102(64));
  // The simulator writes every frame it receives to this transcript, which is then counted.
  const std::string transcript = state.File("transcript.txt");
  auto programRequests = [&] {
    std::ifstream in(transcript);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      // "<time> rx HH HH 68 ...": two header bytes, then the command code.
      const size_t rx = line.find(" rx ");
      // After " rx " come two header bytes ("HH HH ", six characters), then the command code. Only
      // requests whose code reads "68" are counted.
      if (rx != std::string::npos && line.compare(rx + 4 + 6, 2, "68") == 0) ++n;
    }
    return n;
  };
  struct Way {
    const char* name;
    std::vector<std::string> args;
    const char* settings;
    bool merged;
    int requests;
  };
  // The + 1 in each count is the final valid-marker write. Merging is chosen by the option or by
  // the MergeRecords setting, and MergeRecords=0 keeps record-by-record.
  const Way ways[] = {
      {"record by record", {"--json", "update"}, "", false, 65 + 1},
      {"--merge-records", {"--json", "--merge-records", "update"}, "", true, 5 + 1},
      {"the setting", {"--json", "update"}, "[ZEV5 ARM11]\nMergeRecords=1\n", true, 5 + 1},
      {"the setting off", {"--json", "update"}, "[ZEV5 ARM11]\nMergeRecords=0\n", false, 65 + 1},
  };
  std::vector<uint8_t> recordByRecord;
  for (const Way& w : ways) {
    // The box state, transcript and settings are all removed, so each way starts alike and no
    // earlier setting carries over.
    std::filesystem::remove(state.File("box.state"));  // a fresh box each time
    std::filesystem::remove(transcript);
    std::filesystem::remove(config.File("Quorvex/zevlink.ini"));
    // A settings file is written only when the way names one.
    if (*w.settings) testing::WriteFile(config.File("Quorvex/zevlink.ini"), w.settings);
    StartSim({"--transcript", transcript});
    CliResult r = Cli(w.args);
    ASSERT_EQ(r.exitStatus, 0) << w.name << "\n" << r.err;
    EXPECT_EQ(Json(r).at("mergeRecords"), w.merged) << w.name;
    const zev5sim::Device box = Box();
    EXPECT_EQ(programRequests(), w.requests) << w.name;
    EXPECT_EQ(box.StoredFirmwareValue(), 0x2966) << w.name;
    // The first way's flash becomes the reference. Every other way must leave exactly the same
    // bytes.
    if (recordByRecord.empty()) {
      recordByRecord = box.Flash();
    } else {
      EXPECT_TRUE(box.Flash() == recordByRecord) << w.name;
    }
  }
}

// Images as tool chains write them, with records of count 0xFF (lines of
// 514 characters): the update programs every byte where the tool put it,
// record by record and merged alike.
class ToolMadeImageUpdate : public CliEndToEnd {
 protected:
  // `command` turns IN (a binary that starts with version 1.02's word) into
  // OUT, the image, with its first byte at ADDR.
  void UpdateFrom(const std::string& command) {
    // The image starts four bytes into the sector at 0x1040000. The first four bytes of that
    // sector are where the marker is expected below.
    constexpr uint32_t kAddress = 0x1040004;  // where the version word lies
    std::vector<uint8_t> payload = testing::PatternBytes(11, 2500);
    // These two bytes are the version word the update reads from the start of the image.
    payload[0] = 0x29;
    payload[1] = 0x66;
    testing::WriteFile(state.File("in.bin"), payload);
    std::string line = command;
    // Replaces the first occurrence of each placeholder in the tool's command line with the input
    // file, the output file and the address.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"IN", state.File("in.bin")},
                                     {"OUT", files.File("ZVFWIMG5.102")}, {"ADDR", "0x1040004"}}) {
      line.replace(line.find(key), key.size(), value);
    }
    std::string output;
    ASSERT_TRUE(testing::RunTool(line, output)) << line << "\n" << output;
    // With 250 data bytes per line, an S3 record counts 4 address + 250 data + 1 checksum = 255
    // (0xFF) bytes. "S3", two count digits and 510 hex digits come to 514 characters.
    ASSERT_EQ(testing::LongestLine(testing::ReadFile(files.File("ZVFWIMG5.102"))), 514u);
    testing::WriteFile(files.File("ZVLOGIC0.003"), testing::JedecFile());

    // The span from 0x1040000 is 4 marker bytes, 2500 payload bytes and 256 trailing bytes, 2760
    // in all. The trailing bytes must stay 0xFF, which shows nothing was written past the image.
    std::vector<uint8_t> expected(kAddress + payload.size() + 256 - 0x1040000, 0xFF);
    const uint8_t marker[] = {0xAA, 0x55, 0x55, 0xAA};
    std::copy(std::begin(marker), std::end(marker), expected.begin());
    std::copy(payload.begin(), payload.end(), expected.begin() + (kAddress - 0x1040000));
    // Both modes start from a fresh box and must produce the same bytes.
    for (const bool merge : {false, true}) {
      SCOPED_TRACE(merge ? "--merge-records" : "record by record");
      std::filesystem::remove(state.File("box.state"));  // a fresh box each time
      StartSim();
      std::vector<std::string> args = {"update"};
      if (merge) args.insert(args.begin(), "--merge-records");
      CliResult r = Cli(args);
      ASSERT_EQ(r.exitStatus, 0) << r.err;
      const zev5sim::Device box = Box();
      const std::vector<uint8_t>& flash = box.Flash();
      // Flash() starts at kFlashStart, so the sector's offset into the vector is its distance from
      // there.
      const size_t start = 0x1040000 - zev5sim::kFlashStart;
      ASSERT_GE(flash.size(), start + expected.size());
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), flash.begin() + static_cast<long>(start)));
      EXPECT_EQ(box.StoredFirmwareValue(), 0x2966);
    }
  }
};

TEST_F(ToolMadeImageUpdate, ObjcopyWithCrLf) {
  // The test is skipped rather than failed when the tool is absent.
  if (!testing::HaveTool("objcopy")) GTEST_SKIP() << "objcopy (package binutils) is not installed";
  UpdateFrom("objcopy -I binary -O srec --srec-len=250 --change-addresses=ADDR 'IN' 'OUT'");
}

TEST_F(ToolMadeImageUpdate, SrecCatWithLf) {
  if (!testing::HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat (package srecord) is not installed";
  // srec_cat's output uses plain LF endings, where objcopy's uses CR LF, as the test names say.
  UpdateFrom("srec_cat 'IN' -binary -offset ADDR -Output_Block_Size=250 -o 'OUT'");
}

// A bench's settings in the machine's file (XDG_CONFIG_DIRS): its [Ports]
// serve every user, whose own entries win per COM name; --save writes the
// user's file alone and copies nothing of the machine's into it; a value
// the machine's file holds that cannot be used is named with that file.
TEST(CliProgram, MachineWideSettingsLieBeneathTheUsers) {
  // Runs without the fixture: its own simulator, user and machine directories.
  SimProcess sim;
  ASSERT_TRUE(sim.Started()) << sim.ErrorOutput();
  TempDir config, machine;
  const std::string machineIni = machine.File("Quorvex/zevlink.ini");
  // The machine's file holds an unusable Baudrate and a COM7 pointing nowhere. The user's file
  // maps COM7 to the simulator, so COM7 must resolve through the user's entry and COM9 through the
  // machine's.
  const std::string machineText = "[ZEV5 ARM11]\nSubnet=255.255.0.0\nBaudrate=fast\n[Ports]\nCOM7=" +
                                  machine.File("no-such-tty") + "\nCOM9=" + sim.Port() + "\n";
  testing::WriteFile(machineIni, machineText);
  testing::WriteFile(config.File("Quorvex/zevlink.ini"), "[Ports]\nCOM7=" + sim.Port() + "\n");
  // A relative entry comes ahead of the machine directory. The XDG base directory rules ignore
  // relative entries, so the machine directory is still found.
  testing::ScopedEnv dirs("XDG_CONFIG_DIRS", "relative:" + machine.Path());

  // The listing merges both files per COM name, and the machine's COM7 entry is hidden by the
  // user's.
  const CliResult listed = RunCli({"list-ports"}, config.Path());
  EXPECT_EQ(listed.exitStatus, 0) << listed.err;
  EXPECT_TRUE(listed.OutHas("COM7 -> " + sim.Port() + "  [Ports]")) << listed.out;
  EXPECT_TRUE(listed.OutHas("COM9 -> " + sim.Port() + "  [Ports]")) << listed.out;
  EXPECT_EQ(listed.out.find("no-such-tty"), std::string::npos) << listed.out;

  for (const char* port : {"COM7", "COM9"}) {
    const CliResult r = RunCli({"-p", port, "--host", "", "--save", "connect"}, config.Path());
    EXPECT_EQ(r.exitStatus, 0) << port << "\n" << r.err;
  }
  const std::string user = testing::ReadFile(config.File("Quorvex/zevlink.ini"));
  // COM9 was saved last, as ComPort=8 (the COM number minus one). The empty host is saved as an
  // empty HostIP.
  EXPECT_NE(user.find("ComPort=8\n"), std::string::npos) << user;
  EXPECT_NE(user.find("HostIP=\n"), std::string::npos) << user;
  for (const std::string machineOnly : {"COM9", "Subnet", "no-such-tty"}) {
    EXPECT_EQ(user.find(machineOnly), std::string::npos) << machineOnly << " in\n" << user;
  }
  // The machine's file is left byte for byte as written.
  EXPECT_EQ(testing::ReadFile(machineIni), machineText);

  // The machine's value that cannot be used, once the user's no longer hides it.
  testing::WriteFile(config.File("Quorvex/zevlink.ini"), "[Ports]\nCOM7=" + sim.Port() + "\n");
  const CliResult refused = RunCli({"-p", "COM7", "connect"}, config.Path());
  // The refusal names the machine's file, the section and the value.
  EXPECT_NE(refused.err.find(machineIni + ": [ZEV5 ARM11] Baudrate=\"fast\" refused"), std::string::npos) << refused.err;
}

TEST(CliProgram, HelpAndVersion) {
  TempDir config;
  // Help and version need neither a box nor a settings file.
  CliResult help = RunCli({"--help"}, config.Path());
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("Usage: zevlink-cli [OPTIONS] COMMAND..."), std::string::npos);
  CliResult version = RunCli({"--version"}, config.Path());
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out.rfind("zevlink-cli ", 0), 0u);
}

}  // namespace
}  // namespace zev
