/*
 * Tests ParseOptions and HelpText. ParseOptions must put each value in its SimOptions field, must
 * fail on each bad argument with an error naming the option, and HelpText must mention every
 * option.
 */
#include "sim/options.h"

#include <gtest/gtest.h>

namespace zev5sim {
namespace {

TEST(SimOptions, ValuesAreParsed) {
  SimOptions o;
  std::string error;
  // List values expand: "2,5" drops answers 2 and 5, and "1,4:250" gives both answer 1 and answer
  // 4 a 250 ms delay. A command may be a character or a number, so "p" and "0x6C" (that is 'l')
  // both end up in silentCommands.
  ASSERT_TRUE(ParseOptions({"--speed", "115200", "--agree", "12345", "--drop", "2,5", "--gap", "3:40", "--delay",
                            "1,4:250", "--fail-erase", "0x1080000", "--identify-code", "e", "--device-id", "0x14",
                            "--bad-row", "133", "--bad-erased-row", "0", "--silent-command", "p",
                            "--silent-command", "0x6C", "--serial", "1234567890", "--logic-value", "8100"},
                           o, error))
      << error;
  EXPECT_EQ(o.speed, 115200u);
  EXPECT_EQ(o.agree, 12345u);
  EXPECT_EQ(o.wire.drop, (std::set<long>{2, 5}));
  EXPECT_EQ(o.wire.gapMs.at(3), 40);
  EXPECT_EQ(o.wire.delayMs, (std::map<long, int>{{1, 250}, {4, 250}}));
  EXPECT_EQ(o.faults.failErase, std::set<std::uint32_t>{0x1080000});
  EXPECT_EQ(o.faults.identifyCode, 'e');
  EXPECT_EQ(o.deviceId, 0x14);
  EXPECT_EQ(o.faults.badRows, std::set<int>{133});
  EXPECT_EQ(o.faults.badErasedRows, std::set<int>{0});
  EXPECT_EQ(o.faults.silentCommands, (std::set<std::uint8_t>{'p', 'l'}));
  EXPECT_EQ(o.serial, "1234567890");
  EXPECT_EQ(o.logicValue, 8100);

  SimOptions numeric;
  // A number is accepted for the identify code too: 101 is stored as is.
  ASSERT_TRUE(ParseOptions({"--identify-code", "101"}, numeric, error));
  EXPECT_EQ(numeric.faults.identifyCode, 101);

  SimOptions timing;
  // Command codes can be a character, hex or decimal: 0x68 is 'h' and 112 is 'p'. A repeated code
  // keeps the last time given, so 'g' ends at 700, not 500.
  ASSERT_TRUE(ParseOptions({"--work-ms", "g:500", "--work-ms", "0x68:20", "--work-ms", "112:0", "--work-ms", "g:700",
                            "--negotiation-delay", "150", "--spin-us", "250"},
                           timing, error))
      << error;
  EXPECT_EQ(timing.workMs, (std::map<std::uint8_t, int>{{'g', 700}, {'h', 20}, {'p', 0}})) << "the last one counts";
  EXPECT_EQ(timing.negotiationDelayMs, 150);
  EXPECT_EQ(timing.spinUs, 250);
}

TEST(SimOptions, BadArgumentsAreNamed) {
  // The cases cover a missing value, an empty value, bad syntax, a value out of range and an
  // unknown option. Examples are speed 12345, a nine-digit serial, row 134, device id 256, spin
  // 2001 us and work time 600001 ms.
  const std::vector<std::vector<std::string>> cases = {
      {"--speed", "12345"},  {"--speed"},          {"--drop", "0"},          {"--drop", "1,,2"},
      {"--drop", "x"},       {"--gap", "3"},       {"--delay", "1:-5"},      {"--serial", "123456789"},
      {"--bad-row", "134"},  {"--device-id", "256"}, {"--loader-version", "65536"}, {"--fail-program", "ADDR"},
      {"--identify-length", "0"}, {"--whatever"}, {"--link", ""},
      {"--work-ms", "g"}, {"--work-ms", ":5"}, {"--work-ms", "gh:5"}, {"--work-ms", "256:5"}, {"--work-ms", "g:-1"},
      {"--work-ms", "g:600001"}, {"--negotiation-delay", "soon"}, {"--negotiation-delay"},
      {"--bad-erased-row", "-1"}, {"--spin-us", "2001"}, {"--spin-us", "-1"}, {"--silent-command", "gh"}, {"--silent-command", "256"},
  };
  for (const auto& args : cases) {
    SimOptions o;
    std::string error;
    EXPECT_FALSE(ParseOptions(args, o, error)) << args[0];
    // The error has to contain the option itself (args[0]), not just fail.
    EXPECT_NE(error.find(args[0]), std::string::npos) << error;
  }
}

TEST(SimOptions, HelpNamesEveryOptionAndTheFirmwareRule) {
  std::string help = HelpText();
  // Besides the option names, the help must hold the "0x1040004" and "framing error" texts.
  for (const char* name :
       {"--speed", "--agree", "--attention-first", "--link", "--transcript", "--exit-on-start", "--silent", "--drop",
        "--corrupt-check", "--corrupt-bit", "--noise", "--gap", "--duplicate", "--delay", "--refuse-speed", "--pace",
        "--state", "--loader-version", "--serial", "--firmware-value", "--logic-value", "--device-id", "--busy",
        "--fail-erase", "--fail-program", "--identify-length", "--identify-code", "--bad-row", "--bad-ues",
        "--fail-logic-row", "--readback-differs", "--bad-erased-row", "--silent-command", "0x1040004", "--work-ms", "--negotiation-delay", "--spin-us", "framing error"})
    EXPECT_NE(help.find(name), std::string::npos) << name;
}

}  // namespace
}  // namespace zev5sim
