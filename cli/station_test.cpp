/*
 * Tests the station's pure helpers: the exit status, the live table and its port labels and fitted
 * results, the summary with its warnings and MAC groups, run counts and verdicts, and the check
 * for ports that open one device. Most tests are a table of cases run through one loop, each
 * failure printed with something that tells its case. Off Windows, pseudo-terminals, symbolic
 * links and plain files in a temporary directory give real devices and links, so SharedDeviceError
 * is tried against what paths open rather than only against their names.
 */
#include "cli/station.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "link/port_names.h"

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "tests/support/sim_process.h"
#endif

namespace zev::cli {
namespace {

// Sets only the fields the exit status reads; the rest stay as BoxRunSummary's defaults.
BoxRunSummary Box(bool passed, int exitCode, bool stopped = false) {
  BoxRunSummary s;
  s.passed = passed;
  s.exitCode = exitCode;
  s.stopped = stopped;
  return s;
}

TEST(Station, ExitStatusIsZeroOnlyWhenEveryBoxPassed) {
  struct Case {
    std::vector<BoxRunSummary> boxes;
    int exit;
  };
  // Cases: no box at all passes; a passed box does not change the status the failed ones agree on;
  // two failures with different codes give kExitFailed; a stopped box that did not pass gives
  // kExitInterrupted even beside a failed one.
  const Case cases[] = {
      {{}, kExitPassed},
      {{Box(true, 0), Box(true, 0)}, kExitPassed},
      {{Box(true, 0), Box(false, kExitNoConnection)}, kExitNoConnection},
      {{Box(false, kExitNoConnection), Box(false, kExitNoConnection)}, kExitNoConnection},
      {{Box(false, kExitNoConnection), Box(false, kExitBadFile)}, kExitFailed},
      {{Box(false, kExitFailed), Box(false, kExitInterrupted, true), Box(true, 0)}, kExitInterrupted},
      // A box that had passed when the stop came keeps its verdict.
      {{Box(true, 0, true), Box(true, 0)}, kExitPassed},
  };
  // The box count is printed because the cases have no names.
  for (const Case& c : cases) EXPECT_EQ(StationExitCode(c.boxes), c.exit) << c.boxes.size();
}

// A percent of -1 leaves the % column blank; the seconds are shown as minutes and seconds.
StationRow Row(const std::string& port, const std::string& serial, const std::string& phase, int percent,
               double seconds, const std::string& result = "") {
  StationRow r;
  r.port = port;
  r.serial = serial;
  r.phase = phase;
  r.percent = percent;
  r.seconds = seconds;
  r.result = result;
  return r;
}

// Builds the result text in the same shape as a failure row's result, and also keeps its parts
// (command, code, box state) apart, so FitResult can build shorter forms from them.
StationRow Failed(const std::string& port, const std::string& command, int code, const std::string& reason,
                  const std::string& state) {
  StationRow r = Row(port, "20010003", "failed", -1, 21);
  r.failedCommand = command;
  r.code = code;
  r.boxState = state;
  r.result = command + " failed: " + reason + " (" + std::to_string(code) + ")" + (state.empty() ? "" : "; " + state);
  return r;
}

TEST(Station, TableLinesNeverWrapAndKeepTheirColumns) {
  std::vector<StationRow> rows = {
      Row("/dev/ttyUSB0", "10000001", "Firmware: Programming ...", 42, 65),
      Row("/dev/ttyUSB10", "", "Connecting to ZEV Loader ...", -1, 0),
      Row("/dev/ttyUSB2", "10000002", "finished", -1, 3, "connect failed: the box did not answer (-3001)"),
  };
  // At 120 columns nothing needs cutting: the header plus three rows, and no footer.
  const std::vector<std::string> lines = StationTableLines(rows, 120);
  ASSERT_EQ(lines.size(), 4u);
  // The PORT column is the longest port (13 characters for /dev/ttyUSB10) plus two spaces; SERIAL
  // is eight characters plus two.
  EXPECT_EQ(lines[0], "PORT           SERIAL    %     TIME  PHASE     RESULT");
  // Percent 42 shows as "42%" and 65 seconds as "1:05"; a row without a result ends at its phase,
  // whatever its length.
  EXPECT_EQ(lines[1], "/dev/ttyUSB0   10000001  42%   1:05  Firmware: Programming ...");
  // An empty serial number, a percent of -1 and zero seconds all leave their columns blank.
  EXPECT_EQ(lines[2], "/dev/ttyUSB10                        Connecting to ZEV Loader ...");
  // The PHASE column is only as wide as "finished" plus two spaces, the phase of the one row that
  // has a result.
  EXPECT_EQ(lines[3], "/dev/ttyUSB2   10000002        0:03  finished  " + rows[2].result);
  // Strictly below the width: a line exactly 120 characters long would fail.
  for (const auto& l : lines) EXPECT_LT(l.size(), 120u) << l;
}

// Eight adapters named by /dev/serial/by-id differ only in the adapter's
// serial number, deep inside a long name: at 80 columns each row must
// still say which port it is, and a failed box's code must stand whole.
TEST(Station, AtEightyColumnsByIdPortsStayApartAndNoCodeIsCut) {
  std::vector<StationRow> rows;
  std::vector<std::string> ports;
  for (int i = 0; i < 8; ++i) {
    // The eight names differ in one letter, 'A' + i, placed just before the shared "-if00-port0"
    // tail.
    const std::string port = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285B" + std::string(1, char('A' + i)) +
                             "-if00-port0";
    ports.push_back(port);
    rows.push_back(Row(port, "2001000" + std::to_string(i), "Firmware: Programming Flash ...", 10 * i, 30));
  }
  // Row 1 passed, rows 2 and 3 failed with a code, row 4 was stopped with a box state in its
  // result; the others are still at work.
  rows[1] = Row(ports[1], "20010001", "finished", -1, 62, "passed");
  rows[2] = Failed(ports[2], "update", -4007, "the box could not program flash", "firmware erased: run update again");
  rows[3] = Failed(ports[3], "connect", -3001, "the box did not answer", "");
  rows[4] = Row(ports[4], "20010004", "stopped", -1, 12, "interrupted: firmware erased: run update again");
  // Nine lines: the header and the eight rows.
  for (size_t width : {80u, 100u, 132u, 200u}) {
    const std::vector<std::string> lines = StationTableLines(rows, width);
    ASSERT_EQ(lines.size(), 9u);
    // The RESULT column's start, used below to check that a result begins exactly there.
    const size_t resultAt = lines[0].find("RESULT");
    ASSERT_NE(resultAt, std::string::npos) << width << ": " << lines[0];
    std::set<std::string> labels;
    for (size_t i = 1; i < lines.size(); ++i) {
      EXPECT_LT(lines[i].size(), width) << lines[i];
      // A row's label runs up to its first space; eight different labels mean every port can still
      // be told apart.
      labels.insert(lines[i].substr(0, lines[i].find(' ')));
      // The adapter's own serial number, which is all that tells them apart.
      EXPECT_NE(lines[i].find("B" + std::string(1, char('A' + i - 1)) + "-if00"), std::string::npos) << lines[i];
    }
    EXPECT_EQ(labels.size(), 8u) << width;
    // lines[i] holds rows[i - 1], so this is rows[1], whose result "passed" must start in the
    // RESULT column.
    EXPECT_EQ(lines[2].substr(resultAt), "passed") << lines[2];
    EXPECT_NE(lines[3].find("(-4007)"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("run update again"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("(-3001)"), std::string::npos) << lines[4];
    // The search starts at the RESULT column, so the match must lie in the result and not in the
    // phase.
    EXPECT_NE(lines[5].find("run update again", resultAt), std::string::npos) << lines[5];
  }
  const std::vector<std::string> wide = StationTableLines(rows, 200);
  // At 200 columns no part of the result is dropped.
  EXPECT_EQ(wide[3].substr(wide[0].find("RESULT")), rows[2].result) << "a wide terminal shows the whole result";
}

TEST(Station, PortLabelsKeepWhatTellsPortsApart) {
  struct Case {
    std::vector<std::string> ports;
    size_t width;
    std::vector<std::string> labels;
  };
  // At width 12 "/dev/ttyUSB0" (12 characters) is kept, while "/dev/ttyUSB11" (13) becomes its
  // last path element; in the by-id case the shared "-if00-port0" is dropped and ".." plus 14
  // characters end where the names differ.
  const Case cases[] = {
      // Names that fit are kept as they are.
      {{"/dev/ttyUSB0", "/dev/ttyUSB1"}, 20, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
      {{"/dev/ttyUSB0", "/dev/ttyUSB11"}, 12, {"/dev/ttyUSB0", "ttyUSB11"}},
      // A tail that holds all that differs.
      {{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0",
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.3:1.0-port0"},
       20,
       {"..sb-0:1.2:1.0-port0", "..sb-0:1.3:1.0-port0"}},
      // What differs lies before a long shared tail.
      {{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
        "/dev/serial/by-id/usb-Prolific_Technology_Inc._USB-Serial_Controller_D-if00-port0"},
       16,
       {".._UART_A50285BI", "..l_Controller_D"}},
      // One long name among short ones: its tail.
      {{"COM3", "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"},
       12,
       {"COM3", "..if00-port0"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> labels = PortLabels(c.ports, c.width);
    ASSERT_EQ(labels.size(), c.labels.size());
    for (size_t i = 0; i < labels.size(); ++i) {
      // A label may never be wider than asked, whatever it keeps.
      EXPECT_LE(labels[i].size(), c.width) << labels[i];
      EXPECT_EQ(labels[i], c.labels[i]) << c.ports[i] << " at " << c.width;
    }
  }
}

TEST(Station, ANarrowResultKeepsItsCodeAndWhatToDo) {
  const StationRow failed =
      Failed("P", "update", -4007, "the box could not program flash", "firmware erased: run update again");
  struct Case {
    size_t width;
    std::string text;
  };
  // As the width shrinks, parts go in this order: the reason (56 characters at 60), then the
  // command and "firmware erased" (32 at 40), then "failed" (25 at 30); at 24 the advice goes but
  // the command comes back (21 characters), and at 16 only "failed (-4007)" is left. The code is
  // whole in every case.
  const Case cases[] = {
      {200, failed.result},
      {60, "update failed (-4007); firmware erased: run update again"},
      {40, "failed (-4007): run update again"},
      {30, "(-4007): run update again"},
      {24, "update failed (-4007)"},
      {16, "failed (-4007)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FitResult(failed, c.width), c.text) << c.width;
  // A stopped row has no code: its "interrupted: ..." result is shown as "stopped" followed by the
  // advice while it fits, else as "stopped" alone.
  StationRow stopped = Row("P", "1", "stopped", -1, 1, "interrupted: firmware erased: run update again");
  EXPECT_EQ(FitResult(stopped, 30), "stopped: run update again");
  EXPECT_EQ(FitResult(stopped, 10), "stopped");
}

TEST(Station, SummaryNamesEveryBoxAndCountsThem) {
  BoxRunSummary a = Box(true, 0);
  a.serial = "10000001";
  a.done = "update (updated)";
  a.seconds = 61;
  BoxRunSummary b = Box(true, 0);
  b.serial = "10000002";
  b.done = "update (up to date)";
  b.alreadyUpToDate = true;
  BoxRunSummary c = Box(false, kExitNoConnection);
  c.done = "nothing";
  c.result = "connect failed: the box did not answer (-3001)";
  BoxRunSummary d = Box(false, kExitInterrupted, true);
  d.serial = "10000004";
  d.done = "nothing";
  d.result = "interrupted: firmware erased: run update again";
  // The header, four box lines and the totals: six lines.
  const std::vector<std::string> lines = StationSummaryLines({{"P1", a}, {"P2", b}, {"P3", c}, {"P4", d}});
  ASSERT_EQ(lines.size(), 6u);
  // The port column is six characters wide here; 61 seconds show as "1:01".
  EXPECT_EQ(lines[1], "P1    10000001  update (updated)     1:01    passed");
  // A box without a serial number shows "-".
  EXPECT_EQ(lines[3], "P3    -         nothing              0:00    connect failed: the box did not answer (-3001)");
  // The box found up to date counts among the passed and is also named in the parentheses.
  EXPECT_EQ(lines[5], "4 boxes: 2 passed, 1 failed, 1 stopped (1 already up to date)");
  // With no box the summary is this one line, with no header.
  EXPECT_EQ(StationSummaryLines({}), std::vector<std::string>{"no box was served"});
}

// A box that passed with a warning is not one that passed plainly: the
// warning stands under its line.
TEST(Station, SummaryShowsABoxsWarningsUnderItsLine) {
  BoxRunSummary a;
  a.serial = "10000001";
  a.done = "transmit";
  a.passed = true;
  a.warnings = {"--gateway: 10.0.1.1 is outside the box's subnet 10.0.0.0/24"};
  BoxRunSummary b = a;
  b.serial = "10000002";
  b.warnings.clear();
  const std::vector<std::string> lines = StationSummaryLines({{"P1", a}, {"P2", b}});
  // The header, P1's line, its warning, P2's line and the totals.
  ASSERT_EQ(lines.size(), 5u);
  // rfind with position 0 checks only that the line begins with the port and the serial number.
  EXPECT_EQ(lines[1].rfind("P1    10000001", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "  warning: --gateway: 10.0.1.1 is outside the box's subnet 10.0.0.0/24");
  EXPECT_EQ(lines[3].rfind("P2    10000002", 0), 0u) << lines[3];
  // With none stopped and none up to date, the totals leave those parts out.
  EXPECT_EQ(lines[4], "2 boxes: 2 passed, 0 failed");
}

// Boxes served whose serial numbers give one MAC address are named with
// their ports under the summary, each serial number once.
TEST(Station, BoxesGivenOneMacAddressAreNamedUnderTheSummary) {
  auto served = [](const std::string& serial, bool connected = true) {
    // A box whose Connect did not pass is a failed box with kExitNoConnection.
    BoxRunSummary s = connected ? Box(true, 0) : Box(false, kExitNoConnection);
    s.serial = serial;
    s.connected = connected;
    return s;
  };
  const std::string tail = " give one MAC address 02E5A7200100 (made from a serial number's first six characters): on "
                           "one network these boxes disturb each other";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, BoxRunSummary>> boxes;
    std::vector<std::string> lines;
  };
  // 20010001 and 20010002 share their first six characters, while 30000001 does not; 20010001 is
  // named once, with both of its ports.
  const Case cases[] = {
      {"one box on two ports, another beside it",
       {{"P1", served("20010001")}, {"P2", served("20010002")}, {"P3", served("30000001")}, {"P4", served("20010001")}},
       {"warning: serials 20010001 (P1, P4) and 20010002 (P2)" + tail}},
      {"one box served twice on one port", {{"P1", served("20010001")}, {"P1", served("20010001")}}, {}},
      {"a serial number read without Connect passing",
       {{"P1", served("20010001")}, {"P2", served("20010002", false)}},
       {}},
      {"none alike", {{"P1", served("20010001")}, {"P2", served("20020001")}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(StationSharedMacLines(c.boxes), c.lines) << c.name;
}

// A table taller than the screen could not be redrawn in place: the rows
// that do not fit are counted instead.
TEST(Station, TableNeverGrowsTallerThanTheTerminalAndAlwaysShowsItsFooter) {
  std::vector<StationRow> rows;
  // Sixteen rows at 80 columns; the first case shows them all in 17 lines.
  for (int i = 0; i < 16; ++i) rows.push_back(Row("/dev/ttyUSB" + std::to_string(i), "", "finished", -1, 1, "passed"));
  struct Case {
    size_t height, lines, rowsShown;
    std::vector<std::string> footer;
  } cases[] = {{0, 17, 16, {}},  {17, 17, 16, {}}, {18, 17, 16, {}}, {16, 16, 14, {}}, {10, 10, 8, {}},
               {3, 3, 1, {}},    {1, 3, 1, {}},    {19, 19, 16, {"totals", "stopping"}},
               {10, 10, 6, {"totals", "stopping"}}, {2, 5, 1, {"totals", "stopping"}}};
  for (const Case& c : cases) {
    const std::vector<std::string> lines = StationTableLines(rows, 80, c.height, c.footer);
    EXPECT_EQ(lines.size(), c.lines) << c.height;
    EXPECT_EQ(lines.front().rfind("PORT", 0), 0u);
    // The last row shown is row rowsShown - 1; the space after its port keeps ttyUSB1 from
    // matching ttyUSB10.
    EXPECT_EQ(lines[c.rowsShown].rfind("/dev/ttyUSB" + std::to_string(c.rowsShown - 1) + " ", 0), 0u) << c.height;
    if (c.rowsShown < rows.size()) {
      EXPECT_EQ(lines[c.rowsShown + 1].rfind("... " + std::to_string(16 - c.rowsShown) + " more ports", 0), 0u)
          << lines[c.rowsShown + 1];
    }
    // What the user asked for stands last, whatever else has to give way.
    for (size_t f = 0; f < c.footer.size(); ++f) EXPECT_EQ(lines[lines.size() - c.footer.size() + f], c.footer[f]);
    // At width 80 every line stays at or under 79 characters, footer included.
    for (const std::string& line : lines) EXPECT_LE(line.size(), 79u);
  }
}

// A box served twice is one box and two runs; a box found up to date whose
// setup was then written again was changed, and is not "up to date".
TEST(Station, RunsAreCountedAsTheyWentAndSayWhatTheyDid) {
  BoxRunSummary updated = Box(true, 0);
  updated.serial = "10000001";
  updated.changedBox = true;
  BoxRunSummary untouched = Box(true, 0);
  untouched.serial = "10000001";
  untouched.alreadyUpToDate = true;
  BoxRunSummary setupWritten = untouched;
  setupWritten.serial = "10000002";
  // Found up to date and then written to: changedBox makes its verdict "passed".
  setupWritten.changedBox = true;
  BoxRunSummary failed = Box(false, kExitFailed);
  failed.serial = "10000003";
  failed.result = "update failed: the box could not program flash (-4007)";
  BoxRunSummary unreached = Box(false, kExitNoConnection);
  EXPECT_EQ(RunVerdict(updated), "passed");
  EXPECT_EQ(RunVerdict(untouched), "already up to date");
  EXPECT_EQ(RunVerdict(setupWritten), "passed");
  EXPECT_EQ(RunVerdict(failed), failed.result);
  // Three serial numbers give three boxes; the unreached run has none and adds a run and a failure
  // but no box.
  const StationTotals t = CountRuns({updated, untouched, setupWritten, failed, unreached});
  EXPECT_EQ(t.boxes, 3u);
  EXPECT_EQ(t.runs, 5u);
  EXPECT_EQ(t.passed, 3u);
  EXPECT_EQ(t.failed, 2u);
  EXPECT_EQ(t.upToDate, 1u);
  // After 30 seconds no rate is shown.
  EXPECT_EQ(WatchTotalsLine(t, "09:00:01", 30), "since 09:00:01: 3 boxes, 5 runs: 3 passed, 2 failed");
  // 7200 seconds are two hours: 3 boxes / 2 hours = 1.5 boxes/hour.
  EXPECT_EQ(WatchTotalsLine(t, "09:00:01", 7200), "since 09:00:01: 3 boxes, 5 runs: 3 passed, 2 failed; 1.5 boxes/hour");

  const WatchSession session{"2026-12-14 09:00:01", "2026-12-14 11:00:01"};
  const std::vector<std::string> lines =
      StationSummaryLines({{"P1", updated}, {"P1", untouched}, {"P2", setupWritten}, {"P3", failed}}, &session);
  EXPECT_EQ(lines.back(),
            "session 2026-12-14 09:00:01 to 2026-12-14 11:00:01: 3 boxes, 4 runs: 3 passed, 1 failed (1 already up to "
            "date)");
  // A watch that served nothing still names its session.
  EXPECT_EQ(StationSummaryLines({}, &session).back(), "session 2026-12-14 09:00:01 to 2026-12-14 11:00:01: no box");
}

// Two sessions on one device would talk over each other, whatever names the
// device was given by.
TEST(Station, PortsThatOpenOneDeviceAreRefused) {
  struct Case {
    std::vector<std::string> ports;
    std::string error;
  };
  // COM names match whatever their case, and the \\.\COM5 form is the same port as COM5; in the
  // third case the pair that is one port is the one named.
  const Case cases[] = {
      {{"COM5", "com5"}, "COM5 and com5 are one port"},
      {{"COM5", "\\\\.\\COM5"}, "COM5 and \\\\.\\COM5 are one port"},
      {{"COM5", "COM6", "COM25", "Com25"}, "COM25 and Com25 are one port"},
      {{"COM5", "COM6", "COM25"}, ""},
  };
  for (const Case& c : cases) {
    // An empty map: only the names decide here.
    const std::string error = SharedDeviceError(c.ports, {});
    if (c.error.empty()) {
      EXPECT_EQ(error, "") << c.ports.front();
    } else {
      // Only the start is compared, since the message goes on to name the device in parentheses.
      EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
  }
}

#ifndef _WIN32
// The terminal side of a pseudo-terminal: a character device, as every
// serial port is, that exists while this object does.
class Pty {
 public:
  Pty() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    // grantpt and unlockpt must succeed before the terminal side can be opened; on any failure
    // m_node stays empty, and the tests assert that it is not.
    if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0) {
      if (const char* name = ::ptsname(m_master)) m_node = name;
    }
  }
  ~Pty() {
    // Closing the master ends the terminal side, so the device lasts exactly as long as this
    // object.
    if (m_master >= 0) ::close(m_master);
  }
  // A copy would close the same descriptor twice.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  const std::string& Node() const { return m_node; }

 private:
  int m_master = -1;
  std::string m_node;
};

// A /dev/serial/by-id link and its /dev/ttyUSB node are one adapter: the
// device each path opens decides, not its name.
TEST(Station, LinksToOneCharacterDeviceAreOnePort) {
  // Two pseudo-terminals give two different devices; other never shares one with pty.
  Pty pty, other;
  ASSERT_FALSE(pty.Node().empty());
  ASSERT_FALSE(other.Node().empty());
  testing::TempDir dir;
  const std::string byId = dir.File("usb-adapter-if00");
  const std::string linkToLink = dir.File("bay-1");
  ASSERT_EQ(::symlink(pty.Node().c_str(), byId.c_str()), 0);
  ASSERT_EQ(::symlink(byId.c_str(), linkToLink.c_str()), 0);
  // COM5 is mapped to the by-id link, so COM5 opens pty's device through the link.
  const PortMap map = {{5, byId}};
  struct Case {
    std::vector<std::string> ports;
    std::string error;
  };
  // The parentheses give what the first-named port of the pair opens: for a path, the path itself;
  // for COM5, its mapped byId. A link to a link still counts as pty's device.
  const Case cases[] = {
      {{pty.Node(), byId}, pty.Node() + " and " + byId + " are one port (" + pty.Node() + ")"},
      {{byId, pty.Node()}, byId + " and " + pty.Node() + " are one port (" + byId + ")"},
      {{linkToLink, other.Node(), pty.Node()}, linkToLink + " and " + pty.Node() + " are one port (" + linkToLink + ")"},
      {{other.Node(), "COM5", linkToLink}, "COM5 and " + linkToLink + " are one port (" + byId + ")"},
      {{pty.Node(), other.Node()}, ""},
      // A port that is not there yet is told by its name alone.
      {{pty.Node(), dir.File("ttyUSB9")}, ""},
      {{dir.File("ttyUSB9"), dir.File("ttyUSB8")}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SharedDeviceError(c.ports, map), c.error) << c.ports.front();
}

// The on-board port the default [Ports] map gives COM1, where the machine has one.
TEST(Station, TheOnBoardPortAndALinkToItAreOnePort) {
  // The test needs a real /dev/ttyS0, so it is skipped without one.
  if (::access("/dev/ttyS0", F_OK) != 0) GTEST_SKIP() << "no /dev/ttyS0 here";
  testing::TempDir dir;
  const std::string link = dir.File("console");
  ASSERT_EQ(::symlink("/dev/ttyS0", link.c_str()), 0);
  // COM1 and the link open /dev/ttyS0 through the default map: one port, named by the link that
  // comes first.
  EXPECT_EQ(SharedDeviceError({link, "COM1"}, {}), link + " and COM1 are one port (" + link + ")");
  EXPECT_EQ(SharedDeviceError({"/dev/ttyS0", link}, {}), "/dev/ttyS0 and " + link + " are one port (/dev/ttyS0)");
}

// Files that are not devices (what a test or a FIFO might stand in for a
// port) are one when they are one file.
TEST(Station, APortMappedOrLinkedToAnotherPortsFileIsRefused) {
  testing::TempDir dir;
  const std::string node = dir.File("ttyUSB0");
  ::close(::open(node.c_str(), O_CREAT | O_WRONLY, 0600));
  const std::string link = dir.File("usb-adapter-if00");
  ASSERT_EQ(::symlink(node.c_str(), link.c_str()), 0);
  const std::string copy = dir.File("ttyUSB1");
  ::close(::open(copy.c_str(), O_CREAT | O_WRONLY, 0600));
  const PortMap map = {{5, node}};
  // With COM5 mapped to node, COM5 and node open one file.
  EXPECT_EQ(SharedDeviceError({"COM5", node}, map), "COM5 and " + node + " are one port (" + node + ")");
  EXPECT_EQ(SharedDeviceError({link, "COM5"}, map), link + " and COM5 are one port (" + link + ")");
  // copy is another file of the same kind, so no two of these ports open one file.
  EXPECT_EQ(SharedDeviceError({"COM6", node, copy}, map), "");
}
#endif

}  // namespace
}  // namespace zev::cli
