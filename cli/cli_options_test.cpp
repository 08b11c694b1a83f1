/*
 * Checks ParseCliOptions and the texts around it with GoogleTest: the commands and values a
 * command line yields, the error text each refused line gives, getopt-style short option groups,
 * and the extra rules for runs over several ports. Other tests tie the version string to the About
 * box's dialog template, check ListedPortIndex and SpeedIndexOf, and check the help's content and
 * shape. The last tests read the manual pages and the shell completion script under ZEV_SOURCE_DIR
 * and use LongOptions to require that every long option in the help is in the manual page and that
 * every one in either is offered by the completion. No test shares state with another; each parses
 * its own argument list.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "resources/dialog_template.h"
#include "resources/product_version.h"
#include "resources/resource_ids.h"
#include "text/utf8.h"

namespace zev::cli {
namespace {

// Commands and options may be mixed in any order: options before, between and after the commands
// all take effect, and the commands are kept in the order given.
TEST(CliOptions, CommandsKeepTheirOrderAndOptionsTheirValues) {
  ParseResult r = ParseCliOptions({"--port", "COM3", "--speed=115200", "update", "--ip", "10.0.0.2", "transmit",
                                   "--mask", "255.255.0.0", "--gateway", "10.0.0.1", "--host", "", "--config",
                                   "my file.cfg", "--files", "/tmp/x", "--yes", "--save", "--trace", "--json",
                                   "--quiet", "--merge-records", "current"});
  // ASSERT rather than EXPECT, so a refused line stops here instead of going on to read options
  // that were never filled in.
  ASSERT_EQ(r.error, "");
  const CliOptions& o = r.options;
  EXPECT_EQ(o.commands, (std::vector<Command>{Command::kUpdate, Command::kTransmit, Command::kCurrent}));
  EXPECT_EQ(o.port, "COM3");
  // 115200 is the fifth of 9600, 19200, 38400, 57600, 115200, so its index is 4.
  EXPECT_EQ(o.speedIndex, 4);
  EXPECT_EQ(o.ip, "10.0.0.2");
  EXPECT_EQ(o.mask, "255.255.0.0");
  EXPECT_EQ(o.gateway, "10.0.0.1");
  EXPECT_EQ(o.host, "");  // given empty: no configuration host, not "not given"
  EXPECT_EQ(o.config, "my file.cfg");
  EXPECT_EQ(o.filesDir, "/tmp/x");
  EXPECT_TRUE(o.yes && o.save && o.trace && o.json && o.quiet && o.mergeRecords);
  EXPECT_FALSE(o.listPorts);
}

TEST(CliOptions, UnsetOptionsStayUnset) {
  ParseResult r = ParseCliOptions({"connect"});
  ASSERT_EQ(r.error, "");
  // An option that was not given leaves its optional field empty; the fields' truth values stand
  // for "given".
  EXPECT_FALSE(r.options.port || r.options.speedIndex || r.options.ip || r.options.host || r.options.config);
  EXPECT_FALSE(r.options.yes || r.options.save || r.options.mergeRecords);
}

// A case passes when errorPart occurs anywhere in the error. Every errorPart is non-empty, so a
// line that parses without error fails its case.
TEST(CliOptions, RefusesWhatTheDialogWouldCutOffOrRefuse) {
  struct Case {
    std::vector<std::string> args;
    std::string errorPart;
  };
  // Refused values also show how short options are read: in "-yb4800" b takes "4800" as its value,
  // and in "-yy=" the '=' is read as one more option letter rather than as the start of a value.
  const Case cases[] = {
      {{}, "no command"},
      {{"--bogus", "connect"}, "unknown option --bogus"},
      {{"frobnicate"}, "unknown command frobnicate"},
      {{"connect", "--speed"}, "--speed needs a value"},
      {{"--speed", "4800", "connect"}, "4800"},
      {{"--speed", "115200x", "connect"}, "is not one of"},
      {{"--port", "COM257", "connect"}, "COM257 is not a COM port (COM1..COM256)"},
      {{"--port", "COM0", "connect"}, "is not a COM port"},
      {{"--port", "\\\\.\\com300", "connect"}, "is not a COM port"},
      {{"--port", "", "connect"}, "--port"},
      {{"--ip", "1.2.3", "connect"}, "not a valid IP address"},
      {{"--ip", "255.255.255.255", "connect"}, "not a valid IP address"},
      {{"--mask", "255.255.255.0000", "connect"}, "at most 15 characters"},
      {{"--host", "1.2.3.4\n5", "connect"}, "one line"},
      // Texts Transmit would write as 255.255.255.255.
      {{"--mask", "foo", "transmit"}, "--mask: foo is not a dotted IPv4 address"},
      {{"--gateway", "1.2.3", "transmit"}, "--gateway: 1.2.3 is not a dotted IPv4 address"},
      {{"--mask=", "transmit"}, "--mask:  is not a dotted IPv4 address"},
      {{"--gateway", "1.2.3.4 ", "transmit"}, "not a dotted IPv4 address"},
      {{"--mask", "255.255.255.256", "transmit"}, "not a dotted IPv4 address"},
      {{"--host", "confighost", "transmit"}, "--host: confighost is not a dotted IPv4 address"},
      {{"--host", " ", "transmit"}, "not a dotted IPv4 address"},
      // Addresses no single host may have, and masks that are none: each
      // is refused on its own, whatever the other fields are.
      {{"--ip", "0.0.0.0", "connect"}, "--ip: 0.0.0.0 is in 0.0.0.0/8"},
      {{"--ip", "127.1.2.3", "transmit"}, "--ip: 127.1.2.3 is a loopback address"},
      {{"--ip", "224.0.0.1", "transmit"}, "--ip: 224.0.0.1 is a multicast address"},
      {{"--mask", "0.0.0.0", "transmit"}, "--mask: 0.0.0.0 is no mask the box can use"},
      {{"--mask", "255.255.0.255", "transmit"}, "--mask: 255.255.0.255 is not a subnet mask"},
      {{"--host", "0.0.0.0", "transmit"}, "--host: 0.0.0.0 is in 0.0.0.0/8"},
      {{"--host", "240.0.0.1", "transmit"}, "--host: 240.0.0.1 is a reserved address"},
      {{"--config", "a\nb", "connect"}, "one line"},
      {{"--yes=1", "erase"}, "takes no value"},
      {{"--merge-records=0", "update"}, "takes no value"},
      {{"list-ports", "connect"}, "stands alone"},
      {{"--files", "", "connect"}, "--files"},
      {{"--attempts", "0", "connect"}, "1 to 99"},
      {{"--attempts", "100", "connect"}, "1 to 99"},
      {{"--attempts", "-3", "connect"}, "1 to 99"},
      {{"--attempts", "3x", "connect"}, "1 to 99"},
      {{"--attempts", "", "connect"}, "1 to 99"},
      {{"-b", "4800", "connect"}, "4800"},
      {{"-p", "COM0020000", "connect"}, "is not a COM port"},
      {{"connect", "-p"}, "--port needs a value"},
      {{"-x", "connect"}, "unknown option -x"},
      // In a group the letter that is no option is named, with its group.
      {{"-yx", "connect"}, "unknown option -x (in -yx)"},
      {{"-qyZ", "connect"}, "unknown option -Z (in -qyZ)"},
      // A value-taking letter last in a group without a next argument.
      {{"connect", "-yp"}, "--port needs a value"},
      {{"-yb4800", "connect"}, "--speed: 4800"},
      {{"-yy=", "connect"}, "unknown option -= (in -yy=)"},
  };
  // Each case is parsed on its own, and the arguments are printed with any failure so the failing
  // case can be found.
  for (const Case& c : cases) {
    ParseResult r = ParseCliOptions(c.args);
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << "error was: \"" << r.error << "\" for "
                                                            << ::testing::PrintToString(c.args);
  }
}

TEST(CliOptions, ShortFormsMeanTheirLongOptions) {
  struct Case {
    std::vector<std::string> args;
    std::function<bool(const CliOptions&)> holds;
  };
  // Every case here must parse with no error and then meet its holds check, so a case fails if it
  // is refused even when the check itself would pass.
  const Case cases[] = {
      {{"-p", "COM3", "connect"}, [](const CliOptions& o) { return o.port == "COM3"; }},
      {{"-p/dev/ttyUSB1", "connect"}, [](const CliOptions& o) { return o.port == "/dev/ttyUSB1"; }},
      {{"-b", "57600", "connect"}, [](const CliOptions& o) { return o.speedIndex == 3; }},
      {{"-b9600", "connect"}, [](const CliOptions& o) { return o.speedIndex == 0; }},
      {{"-y", "erase"}, [](const CliOptions& o) { return o.yes; }},
      {{"-q", "connect"}, [](const CliOptions& o) { return o.quiet; }},
      {{"-V"}, [](const CliOptions& o) { return o.version; }},
      {{"-h"}, [](const CliOptions& o) { return o.help; }},
      // Groups of short options, as getopt reads them: flags in any order;
      // a value-taking letter takes the rest of its group, else the next
      // argument.
      {{"-yq", "erase"}, [](const CliOptions& o) { return o.yes && o.quiet; }},
      {{"-qy", "erase"}, [](const CliOptions& o) { return o.yes && o.quiet; }},
      {{"-yqp", "COM3", "erase"}, [](const CliOptions& o) { return o.yes && o.quiet && o.port == "COM3"; }},
      {{"-yp/dev/ttyUSB0", "erase"}, [](const CliOptions& o) { return o.yes && !o.quiet && o.port == "/dev/ttyUSB0"; }},
      {{"-qb115200", "connect"}, [](const CliOptions& o) { return o.quiet && o.speedIndex == 4; }},
      // The rest of a value-taking letter's group is its value, letters and all.
      {{"-pyq", "connect"}, [](const CliOptions& o) { return o.port == "yq" && !o.yes && !o.quiet; }},
      {{"-hV"}, [](const CliOptions& o) { return o.help && o.version; }},
      // A word after an option that takes a value is that value, never options.
      {{"--operator", "-yq", "connect"}, [](const CliOptions& o) { return o.operatorName == "-yq" && !o.yes; }},
      {{"--attempts", "1", "connect"}, [](const CliOptions& o) { return o.attempts == 1; }},
      {{"--attempts=99", "connect"}, [](const CliOptions& o) { return o.attempts == 99; }},
      {{"connect"}, [](const CliOptions& o) { return !o.attempts; }},
      // All ones is an address: a /32 mask, and "no configuration host".
      {{"--mask", "255.255.255.255", "transmit"}, [](const CliOptions& o) { return o.mask == "255.255.255.255"; }},
      {{"--gateway=0.0.0.0", "transmit"}, [](const CliOptions& o) { return o.gateway == "0.0.0.0"; }},
      {{"--host", "255.255.255.255", "transmit"}, [](const CliOptions& o) { return o.host == "255.255.255.255"; }},
      {{"--host=", "transmit"}, [](const CliOptions& o) { return o.host == ""; }},
      // Empty, like 0.0.0.0, is no gateway.
      {{"--gateway=", "transmit"}, [](const CliOptions& o) { return o.gateway == ""; }},
  };
  // The error check comes before the holds check but does not stop it; a refused case reports both
  // failures.
  for (const Case& c : cases) {
    ParseResult r = ParseCliOptions(c.args);
    EXPECT_EQ(r.error, "") << ::testing::PrintToString(c.args);
    EXPECT_TRUE(c.holds(r.options)) << ::testing::PrintToString(c.args);
  }
}

// What cannot be done on several boxes at once is refused before any is
// touched; what can, is taken.
TEST(CliOptions, StationOptionsAreRefusedWhereSeveralBoxesCannotShareThem) {
  // Each case below is put after these two -p ports, so every one is parsed as a run over several
  // boxes.
  const std::vector<std::string> two = {"-p", "/dev/ttyUSB0", "-p", "/dev/ttyUSB1"};
  struct Case {
    std::vector<std::string> args;
    std::string errorPart;  // "" when taken
  };
  const Case cases[] = {
      {{"update"}, ""},
      {{"--yes", "erase"}, ""},
      {{"erase"}, "erase asks a question: on several boxes give --yes"},
      // One backup holds one box's setup: many boxes may only share its firmware.
      {{"--yes", "restore", "b.s19"}, "give --firmware-only to restore the firmware alone"},
      {{"--yes", "--other-box", "restore", "b.s19"}, "give --firmware-only"},
      {{"--firmware-only", "restore", "b.s19"}, "restore asks a question"},
      {{"--firmware-only", "--yes", "restore", "b.s19"}, ""},
      {{"--firmware-only", "--yes", "--other-box", "restore", "b.s19"}, ""},
      {{"--firmware-only", "--yes", "erase"}, "--firmware-only is for restore"},
      {{"transmit"}, "transmit on several boxes needs --plan FILE"},
      {{"--same-settings", "--ip", "10.0.0.2", "transmit"}, ""},
      {{"--plan", "p.csv", "transmit"}, ""},
      {{"--plan", "p.csv", "--ip", "10.0.0.2", "transmit"}, "leave out --ip"},
      {{"--plan", "p.csv", "--same-settings", "transmit"}, "exclude each other"},
      {{"--plan", "p.csv", "update"}, "--plan is for transmit"},
      {{"--save", "current"}, "--save takes one port"},
      {{"--record", "r.json", "current"}, "--record keeps one record"},
      {{"--record-append", "r.jsonl", "current"}, ""},
      {{"backup", "b.s19"}, "backup takes one port"},
      {{"-p", "/dev/ttyUSB0", "current"}, "--port: /dev/ttyUSB0 given twice"},
      {{"--plan", "", "transmit"}, "--plan needs a file name"},
      {{"--ports", "a", "--ports", "b", "current"}, "--ports given twice"},
  };
  for (const Case& c : cases) {
    // Built as a copy of `two` plus the case's words, so the ports always come first and the
    // case's own options follow them.
    std::vector<std::string> args = two;
    args.insert(args.end(), c.args.begin(), c.args.end());
    ParseResult r = ParseCliOptions(args);
    if (c.errorPart.empty()) {
      EXPECT_EQ(r.error, "") << ::testing::PrintToString(c.args);
      // An accepted case must also count as a station run, which ties IsStationRun to two -p
      // ports.
      EXPECT_TRUE(IsStationRun(r.options));
    } else {
      EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << "error was: \"" << r.error << "\" for "
                                                              << ::testing::PrintToString(c.args);
    }
  }
  // One port, a ports file or --watch: the same rules wherever boxes follow one another.
  EXPECT_NE(ParseCliOptions({"--watch", "-p", "/dev/ttyUSB0", "transmit"}).error.find("--plan FILE"), std::string::npos);
  // A ports file alone brings the several-box rules: erase without --yes is refused.
  EXPECT_NE(ParseCliOptions({"--ports", "f", "erase"}).error.find("--yes"), std::string::npos);
  EXPECT_NE(ParseCliOptions({"-p", "/dev/ttyUSB0", "--same-settings", "transmit"}).error.find("several ports"),
            std::string::npos);
  EXPECT_NE(ParseCliOptions({"--watch", "-p", "/dev/ttyUSB0", "--yes", "restore", "b.s19"}).error.find("--firmware-only"),
            std::string::npos);
  // With one port, restore needs neither --yes nor --firmware-only, unlike the several-port cases
  // above.
  EXPECT_EQ(ParseCliOptions({"-p", "/dev/ttyUSB0", "restore", "b.s19"}).error, "");
  EXPECT_EQ(ParseCliOptions({"-p", "/dev/ttyUSB0", "--firmware-only", "restore", "b.s19"}).error, "");
  EXPECT_NE(ParseCliOptions({"-p", "/dev/ttyUSB0", "--firmware-only", "verify"}).error.find("is for restore"),
            std::string::npos);
  // One port with --plan is accepted, yet IsStationRun is false for it: --plan by itself does not
  // make a station run.
  ParseResult one = ParseCliOptions({"-p", "/dev/ttyUSB0", "--plan", "p.csv", "transmit"});
  EXPECT_EQ(one.error, "");
  EXPECT_FALSE(IsStationRun(one.options));

  // After history its serial comes first and every later word is taken as a record file.
  ParseResult history = ParseCliOptions({"history", "10000001", "runs.jsonl"});
  EXPECT_EQ(history.error, "");
  EXPECT_EQ(history.options.historySerial, "10000001");
  EXPECT_EQ(history.options.recordFiles, std::vector<std::string>{"runs.jsonl"});
  // The records may come from the record database alone (--record-db or
  // its variable), which only the run knows of.
  EXPECT_EQ(ParseCliOptions({"history", "10000001", "--record-db", "dbname=runs"}).error, "");
  // A command name after history's files is not taken as another file; the line is refused because
  // history stands alone.
  EXPECT_NE(ParseCliOptions({"history", "1", "f", "current"}).error.find("stands alone"), std::string::npos);
}

TEST(CliOptions, VersionIsTheOneTheAboutBoxShows) {
  // The About box has always shown one digit, a point and two digits; a
  // project version in another form would change what it shows.
  const std::string version = res::ProductVersion();
  // The version must be exactly four characters, one digit, a point and two digits, such as 2.05.
  ASSERT_EQ(version.size(), 4u) << version;
  EXPECT_TRUE(isdigit(version[0]) && version[1] == '.' && isdigit(version[2]) && isdigit(version[3])) << version;
  const res::DialogTemplate* about = res::FindDialogTemplate(res::kAboutBox);
  ASSERT_NE(about, nullptr);
  bool shown = false;
  // Every control of the About box is looked at; only a caption equal to the whole expected text
  // counts.
  for (const auto& c : about->controls) shown = shown || c.caption == "ZEV5 Setup Version " + version;
  EXPECT_TRUE(shown);
  // VersionLine carries the same version and ends in a newline.
  EXPECT_EQ(VersionLine(), "zevlink-cli " + version + " (ZEV5 ARM11/Cortex)\n");
}

TEST(CliOptions, PortsAndSpeeds) {
  EXPECT_EQ(ListedPortIndex("COM1"), 0);
  EXPECT_EQ(ListedPortIndex("com19"), 18);
  EXPECT_EQ(ListedPortIndex("\\\\.\\COM7"), 6);
  EXPECT_EQ(ListedPortIndex("COM20"), -1);
  EXPECT_EQ(ListedPortIndex("/dev/ttyUSB0"), -1);
  // Every COM name is taken as given; those above the list are opened as
  // the devices they name.
  for (const char* port : {"/dev/ttyUSB0", "COM20", "\\\\.\\COM25", "com256", "\\\\.\\CNCA0"}) {
    ParseResult device = ParseCliOptions({"--port", port, "connect"});
    EXPECT_EQ(device.error, "") << port;
    EXPECT_EQ(device.options.port, port);
  }
  const char* speeds[] = {"9600", "19200", "38400", "57600", "115200"};
  // SpeedIndexOf gives each speed's place in the list, 0 to 4; "0" is not a speed and gives -1.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SpeedIndexOf(speeds[i]), i);
  EXPECT_EQ(SpeedIndexOf("0"), -1);
}

// --help, --version and list-ports parse without a command, where an empty command line is refused
// with "no command".
TEST(CliOptions, HelpAndListPortsNeedNoCommand) {
  EXPECT_TRUE(ParseCliOptions({"--help"}).options.help);
  EXPECT_EQ(ParseCliOptions({"--help"}).error, "");
  EXPECT_EQ(ParseCliOptions({"--version"}).error, "");
  ParseResult lp = ParseCliOptions({"list-ports"});
  EXPECT_EQ(lp.error, "");
  EXPECT_TRUE(lp.options.listPorts);
}

TEST(CliOptions, HelpNamesEveryOptionCommandAndExitStatus) {
  const std::string help = HelpText();
  // Each word is looked for as a substring; "-p," and the like require a short form followed by a
  // comma.
  for (const char* word : {"connect", "current", "update", "erase", "transmit", "verify", "backup", "restore",
                           "list-ports", "history", "report", "records", "--port", "--speed", "--ip", "--mask",
                           "--gateway", "--host", "--config", "--files", "--yes", "--save", "--trace", "--json",
                           "--quiet", "--merge-records", "MergeRecords", "--verify", "--help", "--version",
                           "--attempts", "--other-box", "--firmware-only", "-p,", "-b,", "-y,", "-q,", "-h,", "-V,",
                           "--record FILE", "--record-append FILE", "--record-db", "--operator", "--ports", "--plan",
                           "--same-settings", "--watch", "--from", "--to", "--local", "--by", "--csv",
                           "zevlink-cli(1)"}) {
    EXPECT_NE(help.find(word), std::string::npos) << word;
  }
  // Each status is looked for with the text around it, so a number found elsewhere in the help
  // cannot satisfy it; status 4 must begin a line.
  for (const char* status : {" 0 passed;", " 1 a command failed;", " 2 usage error;", " 3 no connection;",
                             "\n4 a file missing", " 130 stopped."}) {
    EXPECT_NE(help.find(status), std::string::npos) << status;
  }
}

// The help fits a terminal's screen: at most 60 lines of at most 80
// columns, but the last, which names the maintenance files' directory,
// whose length is the machine's.
TEST(CliOptions, HelpFitsOneScreen) {
  const std::string help = HelpText();
  ASSERT_FALSE(help.empty());
  // A help that ends in a newline gives getline no empty last line, so the last line counted is
  // the maintenance files line.
  EXPECT_EQ(help.back(), '\n');
  std::vector<std::string> lines;
  std::istringstream text(help);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  EXPECT_LE(lines.size(), 60u) << help;
  ASSERT_FALSE(lines.empty());
  // rfind from position 0 returns 0 only when the line begins with that text.
  EXPECT_EQ(lines.back().rfind("Maintenance files: ", 0), 0u) << lines.back();
  // The loop stops before the last line, so only the maintenance files line may be longer than 80
  // columns.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // Width is counted with CharacterCount, not by the line's byte size.
    EXPECT_LE(CharacterCount(lines[i]), 80) << "line " << i + 1 << ": " << lines[i];
    EXPECT_EQ(lines[i].find('\t'), std::string::npos) << "line " << i + 1 << ": " << lines[i];
  }
}

// Reads a manual page from the source tree as raw bytes. A page that cannot be opened gives an
// empty string, and the tests then fail on their first search instead of throwing.
std::string ManualPage(const std::string& name) {
  std::ifstream in(std::string(ZEV_SOURCE_DIR) + "/docs/man/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every long option of a text ("--name": letters, digits and dashes after
// two dashes that follow no letter or digit), each once; troff's "\\-" is
// read as a dash.
std::set<std::string> LongOptions(std::string text) {
  // Each search starts again where the replacement's single dash now is, so runs of troff dashes
  // are all turned into dashes: "\-\-port" becomes "-\-port" and then "--port".
  for (size_t at = text.find("\\-"); at != std::string::npos; at = text.find("\\-", at)) text.replace(at, 2, "-");
  std::set<std::string> found;
  auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; };
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    // Skips a "--" that follows a letter, digit or dash, as in "a--b" or the middle of "---", so
    // such a "--" is never taken as the start of an option.
    if (at > 0 && isName(text[at - 1])) continue;
    size_t end = at + 2;
    while (end < text.size() && isName(text[end])) ++end;
    // The name must begin with a letter: a lone "--" or "--1" is not an option. "use --port=COM3"
    // gives "--port", because '=' ends the name.
    if (end > at + 2 && std::isalpha(static_cast<unsigned char>(text[at + 2])) != 0) {
      found.insert(text.substr(at, end - at));
    }
    // With end - 2 the next search starts at end, after the name just read. When no name character
    // followed, at stays where it was and the search still moves two places on.
    at = end - 2;
  }
  return found;
}

// The manual pages say what the program does: every exit status it has and,
// for zevlink-cli, every long option its help lists.
TEST(CliOptions, ManualPagesHaveEveryExitStatusAndOption) {
  struct Page {
    const char* name;
    std::vector<std::string> statuses;
  };
  // Each page comes with the statuses it must list; zevlink.1 has no 3 or 4.
  const Page pages[] = {{"zevlink-cli.1", {"0", "1", "2", "3", "4", "130"}}, {"zevlink.1", {"0", "1", "2", "130"}}};
  for (const Page& page : pages) {
    const std::string text = ManualPage(page.name);
    const size_t section = text.find("\n.SH EXIT STATUS\n");
    ASSERT_NE(section, std::string::npos) << page.name;
    // The section runs up to the next .SH heading. With none left, find gives npos and substr
    // takes the page to its end.
    const std::string exitStatus = text.substr(section, text.find("\n.SH ", section + 1) - section);
    for (const std::string& status : page.statuses) {
      // Each status must be a troff .TP item whose bold tag is that number alone on its line.
      EXPECT_NE(exitStatus.find("\n.TP\n.B " + status + "\n"), std::string::npos) << page.name << ": " << status;
    }
  }
  const std::string help = HelpText(), page = ManualPage("zevlink-cli.1");
  const std::set<std::string> inHelp = LongOptions(help);
  // Keeps the loop below from passing with nothing checked if LongOptions finds no options in the
  // help.
  EXPECT_GE(inHelp.size(), 30u) << "the help's options were not found";
  for (const std::string& option : inHelp) {
    std::string troff;
    // Turns each dash into troff's \-, as the options are written in the page source: --port
    // becomes \-\-port.
    for (char c : option) troff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(troff), std::string::npos) << option << " (as " << troff << ")";
  }
}

// The shell completion offers every option the manual page describes, the
// full reference, and so every one the help lists too.
TEST(CliOptions, CompletionOffersEveryOptionOfTheManualPage) {
  std::ifstream in(std::string(ZEV_SOURCE_DIR) + "/resources/completion/zevlink-cli", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string completion = s.str();
  ASSERT_FALSE(completion.empty());
  std::set<std::string> offered;
  std::istringstream words(completion);
  // The script is split at white space. Quotes at the start of each word and quotes or ')' at its
  // end are cut off, so a case label such as --port) counts as --port.
  for (std::string word; words >> word;) {
    // A word made only of quote characters gives npos here and becomes empty rather than throwing.
    word.erase(0, word.find_first_not_of("\"'"));
    word.erase(word.find_last_not_of("\"')") + 1);
    offered.insert(word);
  }
  for (const std::string& option : LongOptions(ManualPage("zevlink-cli.1"))) {
    // offered is a set, so count is 0 or 1; the check is simply that the option is offered.
    EXPECT_EQ(offered.count(option), 1u) << option;
  }
  // Checked against the help as well, so the completion is required to offer every help option
  // whether or not the page has it.
  for (const std::string& option : LongOptions(HelpText())) EXPECT_EQ(offered.count(option), 1u) << option;
}

}  // namespace
}  // namespace zev::cli
