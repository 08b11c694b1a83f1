/*
 * Tests ParsePlan, ReadPortsFile, and a transmit run with --plan against a simulated box. Parsed
 * plans are checked for the fields and line numbers they keep. Refused plans are checked for the
 * part of the error message that names the line and the reason. Warnings are checked both per row
 * and across rows (serial numbers that share a MAC address). The last two tests run the command
 * line on a simulated box and read its flash bytes back, to see which row was written and whether
 * anything was written at all.
 */
#include "cli/plan.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/app_test_fixture.h"
#include "cli/cli_program.h"
#include "cli/cli_program_testing.h"
#include "tests/support/sim_channel.h"
#include "tests/support/text_lines.h"

namespace zev::cli {
namespace {

const std::string kHeader = "serial,ip,mask,gateway,host,config\n";

TEST(Plan, RowsAreFoundByTheirSerialNumber) {
  PlanResult r = ParsePlan(std::string("\xEF\xBB\xBF") + "Serial,IP,Mask,Gateway,Host,Config\r\n" +
                           "10000001, 10.0.0.11 ,255.255.255.0,10.0.0.1,,box one.cfg\r\n"
                           "\r\n"
                           "10000002,10.0.0.12,255.255.255.0,10.0.0.1,10.0.0.9,\"a, \"\"quoted\"\" name\"\n");
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.plan.rows.size(), 2u);
  const PlanRow* one = r.plan.Find("10000001");
  ASSERT_NE(one, nullptr);
  // The spaces around the ip field are trimmed before it is kept and checked.
  EXPECT_EQ(one->ip, "10.0.0.11");
  // An empty host field stays empty and is not an error.
  EXPECT_EQ(one->host, "");
  EXPECT_EQ(one->config, "box one.cfg");
  EXPECT_EQ(one->line, 2);
  const PlanRow* two = r.plan.Find("10000002");
  ASSERT_NE(two, nullptr);
  // The quoted field keeps its comma, and each doubled quote inside it becomes one quote.
  EXPECT_EQ(two->config, "a, \"quoted\" name");
  EXPECT_EQ(two->line, 4);
  EXPECT_EQ(r.plan.Find("10000003"), nullptr);
  // An empty serial finds nothing, because a row with an empty serial is refused (see the "no
  // serial number" case).
  EXPECT_EQ(r.plan.Find(""), nullptr);
}

TEST(Plan, WhatCouldGiveABoxAWrongAddressIsRefusedWithItsLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string row1 = "10000001,10.0.0.11,255.255.255.0,10.0.0.1,,a.cfg\n";
  const Case cases[] = {
      {"", "empty"},
      {kHeader, "no box in it"},
      {"serial,ip,mask,gateway,host\n" + row1, "line 1: the first row must be the header"},
      {row1, "line 1: the first row must be the header"},
      {kHeader + row1 + "10000001,10.0.0.12,255.255.255.0,10.0.0.1,,b.cfg\n",
       "line 3: serial 10000001 again (first on line 2)"},
      {kHeader + row1 + "10000002,10.0.0.11,255.255.255.0,10.0.0.1,,b.cfg\n",
       "line 3: ip 10.0.0.11 again (first on line 2): two boxes would share one address"},
      // Texts that differ but give the box one address.
      {kHeader + row1 + "10000002,10.0.0.011,255.255.255.0,10.0.0.1,,b.cfg\n",
       "line 3: ip 10.0.0.011 again (first on line 2 as 10.0.0.11): two boxes would share one address"},
      {kHeader + "10000001,10.0.0.0,255.255.255.254,10.0.0.1,,a.cfg\n" +
           "10000002,10.0..,255.255.255.254,10.0.0.1,,b.cfg\n",
       "line 3: ip 10.0.. again (first on line 2 as 10.0.0.0)"},
      {kHeader + "10000001,10.0.0,255.255.255.0,10.0.0.1,,a.cfg\n", "line 2: serial 10000001: ip: 10.0.0 is not a valid IP address"},
      {kHeader + "10000001,10.0.0.11,255.255.255.0000,10.0.0.1,,a.cfg\n", "line 2: serial 10000001: mask: at most 15"},
      {kHeader + "10000001,10.0.0.11,255.255.255.0,gw,,a.cfg\n", "line 2: serial 10000001: gateway: gw is not a dotted"},
      {kHeader + "10000001,10.0.0.11,255.255.255.0,10.0.0.1,confighost,a.cfg\n", "host: confighost is not a dotted"},
      {kHeader + "10000001,10.0.0.11,255.255.255.0,10.0.0.1,\n", "line 2: 5 fields, the header has 6"},
      {kHeader + ",10.0.0.11,255.255.255.0,10.0.0.1,,a.cfg\n", "line 2: no serial number"},
      {kHeader + "10000001,10.0.0.11,255.255.255.0,10.0.0.1,,\"a\nb.cfg\"\n", "the config file name must be one line"},
      {kHeader + "10000001,10.0.0.11,255.255.255.0,10.0.0.1,,\"a.cfg\n", "line 2: a quoted field is not closed"},
      {kHeader + "10000001,10.0.0.11,255.255.255.0,10.0.0.1,,a\"b\n", "line 2: a quote inside a field"},
      // A line break inside quotes still counts, so the line named is the true one.
      {kHeader + "\"1000\n0001\",10.0.0.11,255.255.255.0,10.0.0.1,,a.cfg\n" + "x,1.2.3,255.255.255.0,10.0.0.1,,a.cfg\n",
       "line 2: the serial number must be one line"},
      {kHeader + row1 + "x,1.2.3,255.255.255.0,10.0.0.1,,a.cfg\n", "line 3: serial x: ip"},
      // Lone CR line ends (old Mac files) are lines too.
      {"serial,ip,mask,gateway,host,config\r10000001,10.0.0.11,255.255.255.0,10.0.0.1,,a.cfg\rx,1.2.3,255.255.255.0,"
       "10.0.0.1,,a.cfg\r",
       "line 3: serial x: ip"},
      {std::string("serial,ip\0", 10) + "\n", "NUL"},
      // What the box could not use, as the options are refused for it.
      {kHeader + "10000001,10.0.0.0,255.255.255.0,10.0.0.1,,a.cfg\n",
       "line 2: serial 10000001: ip: 10.0.0.0 is the network address of 10.0.0.0/24 (mask 255.255.255.0)"},
      {kHeader + "10000001,127.0.0.2,255.0.0.0,,,a.cfg\n", "line 2: serial 10000001: ip: 127.0.0.2 is a loopback"},
      {kHeader + "10000001,10.0.0.11,255.255.0.255,,,a.cfg\n", "line 2: serial 10000001: mask: 255.255.0.255 is not a"},
      {kHeader + "10000001,10.0.0.11,255.255.255.0,10.0.0.11,,a.cfg\n",
       "line 2: serial 10000001: gateway: 10.0.0.11 is the box's own address (ip 10.0.0.11)"},
      {kHeader + "10000001,10.0.0.11,255.255.255.0,,239.1.1.1,a.cfg\n",
       "serial 10000001: host: 239.1.1.1 is a multicast"},
      {kHeader + "10000001,10.0.0.11,255.255.255.0,,10.0.0.9," + std::string(80, 'n') + "\n",
       "line 2: serial 10000001: config: the name is 80 bytes, the box keeps at most 79"},
      // One box's address as another's gateway or host, whichever row comes first.
      {kHeader + row1 + "10000002,10.0.0.12,255.255.255.0,10.0.0.11,,b.cfg\n",
       "line 3: serial 10000002: gateway 10.0.0.11 is the ip of serial 10000001 (line 2): the box would send its "
       "traffic through that box"},
      {kHeader + "10000002,10.0.0.12,255.255.255.0,,10.0.0.011,b.cfg\n" + row1,
       "line 2: serial 10000002: host 10.0.0.011 is the ip of serial 10000001 (line 3): the box would ask that box "
       "for its configuration"},
  };
  // Each error is matched as a substring, so a case pins only the line and the reason that matter,
  // not the full wording.
  for (const Case& c : cases) {
    PlanResult r = ParsePlan(c.text);
    EXPECT_NE(r.error.find(c.error), std::string::npos) << "plan: " << c.text << "\nerror: " << r.error;
    EXPECT_FALSE(r.error.empty()) << c.text;
  }
}

// A row the box can use in an unusual network is taken, with what is
// unusual about it kept for the box's run to say; without a host the
// configuration name is a path of any length.
TEST(Plan, ARowThatWorksOnlyInAnUnusualNetworkKeepsItsWarnings) {
  // Row 1 has a gateway outside its /24 and a host equal to its own ip. Both are warnings here,
  // whereas a gateway equal to the ip is refused. Row 2 has no host, so its 100-byte config name
  // passes even though 80 bytes is refused when a host is set.
  PlanResult r = ParsePlan(kHeader + "10000001,10.0.0.11,255.255.255.0,10.0.1.1,10.0.0.11,a.cfg\n" +
                           "10000002,10.0.0.12,255.255.255.0,,," + std::string(100, 'n') + "\n");
  ASSERT_EQ(r.error, "");
  const PlanRow* one = r.plan.Find("10000001");
  ASSERT_NE(one, nullptr);
  // The warnings come in field order, gateway before host, and each is prefixed with the row's
  // line.
  EXPECT_EQ(one->warnings,
            (std::vector<std::string>{"line 2: gateway: 10.0.1.1 is outside the box's subnet 10.0.0.0/24 (ip "
                                      "10.0.0.11, mask 255.255.255.0): the box cannot reach it directly",
                                      "line 2: host: 10.0.0.11 is the box's own address (ip 10.0.0.11): the box will "
                                      "ask itself for its configuration"}));
  // A row with nothing unusual has an empty warnings list.
  EXPECT_TRUE(r.plan.Find("10000002")->warnings.empty());
}

// Consecutive serial numbers give one MAC address: the plan is taken, and
// the rows are named before any box is touched.
TEST(Plan, RowsWhoseSerialsGiveOneMacAddressAreNamedInAWarning) {
  // A shared tail holding the mask, gateway, empty host and config, so each row differs only in
  // its serial and ip.
  const std::string mask = ",255.255.255.0,10.0.0.1,,a.cfg\n";
  PlanResult r = ParsePlan(kHeader + "20010002,10.0.0.12" + mask + "30000001,10.0.0.13" + mask +
                           "20010001,10.0.0.11" + mask + "\n20010103,10.0.0.14" + mask + "20010009,10.0.0.15" + mask);
  ASSERT_EQ(r.error, "");
  // One warning names the whole group, in file order, on the plan rather than on its rows.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "lines 2, 4 and 7: serials 20010002, 20010001 and 20010009 give one MAC address "
                            "02E5A7200100 (made from a serial number's first six characters): on one network these "
                            "boxes disturb each other"}));
  // 20010001 and 20020001 begin "200100" and "200200", so no warning is given.
  EXPECT_EQ(ParsePlan(kHeader + "20010001,10.0.0.11" + mask + "20020001,10.0.0.12" + mask).warnings,
            std::vector<std::string>{});
}

TEST(Plan, PortsFileSkipsCommentsAndRefusesARepeatedPort) {
  testing::TempDir dir;
  const std::string path = dir.File("ports.txt");
  // This file holds a comment line, a CR LF end, a blank line and padding, and all of these are
  // skipped or trimmed.
  std::ofstream(path) << "# bench A\n/dev/ttyUSB0\r\n\n  /dev/ttyUSB1  \n";
  std::string error;
  auto ports = ReadPortsFile(path, error);
  ASSERT_TRUE(ports) << error;
  EXPECT_EQ(*ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
  // Opening without a mode truncates, so this file holds only the repeated port. The error names
  // the second line.
  std::ofstream(path) << "/dev/ttyUSB0\n/dev/ttyUSB0\n";
  EXPECT_FALSE(ReadPortsFile(path, error));
  EXPECT_NE(error.find("line 2: /dev/ttyUSB0 again"), std::string::npos) << error;
  // A file whose only line is a comment has no port in it, and that is refused.
  std::ofstream(path, std::ios::trunc) << "# none\n";
  EXPECT_FALSE(ReadPortsFile(path, error));
  EXPECT_NE(error.find("no port"), std::string::npos) << error;
  // A path that does not exist is refused, with the system's reason in the error.
  EXPECT_FALSE(ReadPortsFile(dir.File("missing"), error));
  EXPECT_NE(error.find("no such file"), std::string::npos) << error;
}

// Transmit takes the plan's row of the box read at Connect, and a box the
// plan does not name is given nothing.
using PlanOnSimulatedBox = testing::AppTest;

TEST_F(PlanOnSimulatedBox, TransmitWritesTheRowOfTheBoxAndNoOtherBoxesRow) {
  testing::TempDir dir;
  const std::string plan = dir.File("plan.csv");
  std::ofstream(plan) << kHeader << "20012345,10.1.2.3,255.255.0.0,10.1.0.1,10.1.0.9,a.cfg\n"
                      << "20012346,10.1.2.4,255.255.0.0,10.1.0.1,10.1.0.9,b.cfg\n";
  struct Case {
    std::string serial;
    int exit;
    uint8_t ipFirstByte;
    uint8_t ipLastByte;
  };
  // Each case gives the serial the simulated box reports, the expected exit code, and the first
  // and last ip bytes expected in flash. The serial 20099999 is not in the plan, so the run exits
  // 1 and the bytes stay 0xFF.
  for (const Case& c : {Case{"20012345", 0, 10, 3}, Case{"20012346", 0, 10, 4}, Case{"20099999", 1, 0xFF, 0xFF}}) {
    testing::SimChannel box({"--serial", c.serial});
    ASSERT_TRUE(box.Started()) << box.Error();
    std::ostringstream out, err;
    // The line reader always gives no line, so nothing can be answered from a terminal in this
    // run.
    CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};
    EXPECT_EQ(
        CliMainOnChannel(box, {"--port", "/dev/ttyZEV0", "--speed", "115200", "--plan", plan, "transmit"}, io),
        c.exit)
        << err.str();
    // Offsets 8 and 11 should hold the first and last octets of the row's ip, for example 10 and 3
    // for 10.1.2.3.
    EXPECT_EQ(box.Box().FlashByte(0x1008000 + 8), c.ipFirstByte) << c.serial;
    EXPECT_EQ(box.Box().FlashByte(0x1008000 + 11), c.ipLastByte) << c.serial;
    // Only the unnamed box gets the message that names the serial and the plan file.
    if (c.exit != 0) {
      EXPECT_NE(err.str().find("serial 20099999 is not in the plan " + plan + ": the box was given no settings"),
                std::string::npos)
          << err.str();
    }
  }
}

// The row's warnings are said when its box is set up, and the box is set up.
TEST_F(PlanOnSimulatedBox, ARowsWarningIsSaidWhenItsBoxIsWritten) {
  testing::TempDir dir;
  const std::string plan = dir.File("plan.csv");
  std::ofstream(plan) << kHeader << "20012345,10.1.2.3,255.255.0.0,10.2.0.1,10.1.0.9,a.cfg\n";
  testing::SimChannel box({"--serial", "20012345"});
  ASSERT_TRUE(box.Started()) << box.Error();
  std::ostringstream out, err;
  CliIo io{out, err, false, false, [] { return std::optional<std::string>(); }};
  EXPECT_EQ(CliMainOnChannel(box, {"--port", "/dev/ttyZEV0", "--speed", "115200", "--plan", plan, "transmit"}, io), 0)
      << err.str();
  // The row's warning is printed with the program's warning prefix and the plan's path before the
  // line it names.
  EXPECT_NE(err.str().find("zevlink-cli: warning: --plan: " + plan +
                           ": line 2: gateway: 10.2.0.1 is outside the box's subnet 10.1.0.0/16"),
            std::string::npos)
      << err.str();
  // The byte read at offset 17 shows the row was written despite its warning.
  EXPECT_EQ(box.Box().FlashByte(0x1008000 + 17), 2) << "written all the same";
}

}  // namespace
}  // namespace zev::cli
