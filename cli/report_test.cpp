/*
 * Tests the report end to end. ComputeReport is checked against a seven-run fixture worked by hand
 * under five queries. ParseReportTime is checked on accepted and refused texts, and ReportRunOf on
 * a record shaped as the writer writes it. CSV and JSON escaping are checked with a small RFC 4180
 * reader, and CliMain is checked with records on standard input, its usage errors and a missing
 * file. At and MakeRun build runs from UTC texts.
 */
#include "cli/report.h"
#include "cli/cli_program.h"
#include "cli/verdict.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/json_reader.h"

namespace zev::cli {
namespace {

// value() throws on a refused text, so a mistyped fixture time fails the test instead of giving 0.
int64_t At(const std::string& utc) { return ParseReportTime(utc, false).value().seconds; }

ReportRun MakeRun(const std::string& serial, const std::string& started, int seconds, std::optional<int64_t> exit,
              const std::string& host, const std::string& port, const std::string& firmware) {
  ReportRun r;
  r.serial = serial;
  r.started = At(started);
  r.finished = r.started + seconds;
  r.exit = exit;
  // A run counts as stopped exactly when its exit is kExitInterrupted; C's run with exit 130 is
  // the one stopped run the expectations count.
  r.stopped = exit == kExitInterrupted;
  r.host = host;
  r.port = port;
  r.firmware = firmware;
  return r;
}

// Seven runs over two UTC days: box A passes twice, B fails once and then
// passes, C is stopped before midnight and passes after it, and a run that
// never read a serial number fails at Connect.
std::vector<ReportRun> Fixture() {
  // Traced by day for 2026-03-01: A passes, B fails then passes, and C is stopped. That gives 3
  // boxes, 4 runs, 2 passed, 1 failed and 1 stopped. The earliest runs are A (passed), B (failed)
  // and C (stopped and left out), so first pass is 1/2. Durations 100 and 200 give twice the
  // median as 300.
  std::vector<ReportRun> runs = {
      MakeRun("A", "2026-03-01T08:00:00Z", 100, 0, "h1", "p1", "1.02"),
      MakeRun("B", "2026-03-01T09:00:00Z", 30, 1, "h1", "p2", ""),
      MakeRun("B", "2026-03-01T10:00:00Z", 200, 0, "h2", "p2", "1.02"),
      MakeRun("C", "2026-03-01T23:30:00Z", 10, 130, "h2", "p1", ""),
      MakeRun("C", "2026-03-02T00:10:00Z", 300, 0, "h2", "p1", "1.02"),
      MakeRun("", "2026-03-02T01:00:00Z", 5, 3, "h1", "p1", ""),
      MakeRun("A", "2026-03-02T02:00:00Z", 50, 0, "h1", "p1", "1.02"),
  };
  runs[1].failedCommand = "update";
  runs[1].failedStep = "programming the firmware";
  runs[1].failedCode = -5006;
  // The connect failure has neither step nor code.
  runs[5].failedCommand = "connect";
  return runs;
}

// key, boxes, runs, passed, failed, stopped, first pass passed / boxes,
// twice the median (-1: none).
struct Expected {
  std::string key;
  int boxes, runs, passed, failed, stopped, firstPassed, firstBoxes;
  int64_t twiceMedian;
};

void ExpectGroup(const ReportGroup& g, const Expected& e, const std::string& what) {
  EXPECT_EQ(g.key, e.key) << what;
  EXPECT_EQ(g.boxes, e.boxes) << what << " " << e.key;
  EXPECT_EQ(g.runs, e.runs) << what << " " << e.key;
  EXPECT_EQ(g.passed, e.passed) << what << " " << e.key;
  EXPECT_EQ(g.failed, e.failed) << what << " " << e.key;
  EXPECT_EQ(g.stopped, e.stopped) << what << " " << e.key;
  EXPECT_EQ(g.firstPassPassed, e.firstPassed) << what << " " << e.key;
  EXPECT_EQ(g.firstPassBoxes, e.firstBoxes) << what << " " << e.key;
  // -1 stands in the expectations for a group without a median.
  EXPECT_EQ(g.twiceMedianSeconds.value_or(-1), e.twiceMedian) << what << " " << e.key;
}

// The figures worked out by hand: a box's first pass is its earliest run in
// the range, wherever that falls; a stopped first run counts for neither
// side of the yield; a run without a serial number is no box.
TEST(Report, FiguresOfTheFixtureAreThoseWorkedOutByHand) {
  struct Case {
    const char* what;
    ReportQuery query;
    std::vector<Expected> groups;
    Expected all;
  };
  ReportQuery byDay;
  ReportQuery byStation;
  byStation.by = ReportGrouping::kStation;
  ReportQuery byFirmware;
  byFirmware.by = ReportGrouping::kFirmware;
  ReportQuery fromNine;
  fromNine.from = At("2026-03-01T09:00:00Z");
  fromNine.until = At("2026-03-03T00:00:00Z");
  ReportQuery anHourEast;
  // Groups by the day an hour east of UTC, so C's stop at 23:30 lands on 2026-03-02.
  anHourEast.dayOf = [](int64_t t) { return UtcDay(t + 3600); };
  const Case cases[] = {
      {"by day",
       byDay,
       {{"2026-03-01", 3, 4, 2, 1, 1, 1, 2, 300}, {"2026-03-02", 2, 3, 2, 1, 0, 0, 0, 350}},
       {"", 3, 7, 4, 2, 1, 1, 2, 300}},
      {"by station",
       byStation,
       {{"h1", 2, 4, 2, 2, 0, 1, 2, 150}, {"h2", 2, 3, 2, 0, 1, 0, 0, 500}},
       {"", 3, 7, 4, 2, 1, 1, 2, 300}},
      {"by firmware",
       byFirmware,
       {{"", 2, 3, 0, 2, 1, 0, 1, -1}, {"1.02", 3, 4, 4, 0, 0, 1, 1, 300}},
       {"", 3, 7, 4, 2, 1, 1, 2, 300}},
      // A's first run is outside the range: its first pass is its second.
      {"from nine",
       fromNine,
       {{"2026-03-01", 2, 3, 1, 1, 1, 0, 1, 400}, {"2026-03-02", 2, 3, 2, 1, 0, 1, 1, 350}},
       {"", 3, 6, 3, 2, 1, 1, 2, 400}},
      // The stop at 23:30 UTC falls on the next day an hour east.
      {"an hour east",
       anHourEast,
       {{"2026-03-01", 2, 3, 2, 1, 0, 1, 2, 300}, {"2026-03-02", 2, 4, 2, 1, 1, 0, 0, 350}},
       {"", 3, 7, 4, 2, 1, 1, 2, 300}},
  };
  const std::vector<ReportRun> runs = Fixture();
  for (const Case& c : cases) {
    const ReportFigures f = ComputeReport(runs, c.query);
    // An ASSERT here stops the test before the loop below indexes groups that are not there.
    ASSERT_EQ(f.groups.size(), c.groups.size()) << c.what;
    for (size_t i = 0; i < c.groups.size(); ++i) ExpectGroup(f.groups[i], c.groups[i], c.what);
    ExpectGroup(f.all, c.all, std::string(c.what) + " all");
  }
  const ReportFigures f = ComputeReport(runs, byDay);
  // Day one has only B's update failure. all has two distinct failures, update and connect.
  ASSERT_EQ(f.groups[0].failures.size(), 1u);
  EXPECT_EQ(f.groups[0].failures[0].step, "programming the firmware");
  EXPECT_EQ(f.groups[0].failures[0].code, -5006);
  ASSERT_EQ(f.all.failures.size(), 2u);
}

TEST(Report, TakesIsoDatesAndDateTimesAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
    bool dateOnly;
  };
  // Every expected second below is counted from this midnight.
  const int64_t day = At("2026-03-01T00:00:00Z");
  const Case cases[] = {
      {"2026-03-01", day, true},
      {"2026-03-01T10:20", day + 10 * 3600 + 20 * 60, false},
      {"2026-03-01 10:20:30", day + 10 * 3600 + 20 * 60 + 30, false},
      {"2026-03-01T10:20:30Z", day + 10 * 3600 + 20 * 60 + 30, false},
      {"2026-03-01T10:20+02:00", day + 8 * 3600 + 20 * 60, false},
      {"2026-03-01T00:00-01:30", day + 90 * 60, false},
      {"2024-02-29", At("2024-02-29T00:00:00Z"), true},
      {"2026-02-29", std::nullopt, false},
      {"2026-13-01", std::nullopt, false},
      {"2026-03-01T24:00", std::nullopt, false},
      {"2026-03-01Z", std::nullopt, false},
      {"2026-3-1", std::nullopt, false},
      {"2026-03-01T10", std::nullopt, false},
      {"2026-03-01T10:20:30+0200", std::nullopt, false},
      {"yesterday", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::optional<ReportTime> t = ParseReportTime(c.text, false);
    ASSERT_EQ(t.has_value(), c.seconds.has_value()) << c.text;
    if (!t) continue;
    EXPECT_EQ(t->seconds, *c.seconds) << c.text;
    EXPECT_EQ(t->dateOnly, c.dateOnly) << c.text;
  }
  EXPECT_EQ(At("1970-01-01T00:00:00Z"), 0);
  EXPECT_EQ(UtcDay(At("2026-12-31T23:59:59Z")), "2026-12-31");
  // A second before the epoch falls on the day before.
  EXPECT_EQ(UtcDay(-1), "1969-12-31");
}

// What report reads of a record as the writer writes it.
TEST(Report, ReadsARunFromARecord) {
  // before.serial is null, so the serial is taken from after. The failing command's code, -3006,
  // makes the run a stop even though exit is 1.
  const std::optional<JsonValue> record = ParseJsonText(
      R"({"format":2,"started":"2026-03-01T10:00:00Z","finished":"2026-03-01T10:02:05Z","host":"bench-1",)"
      R"("port":"/dev/ttyUSB0","before":{"serial":null},"after":{"serial":"10000001"},)"
      R"("files":{"firmware":{"version":"1.02"}},"commands":[{"name":"connect","result":"passed"},)"
      R"({"name":"update","result":"failed","step":"programming the logic device","code":-3006}],"exit":1})");
  ASSERT_TRUE(record);
  const std::optional<ReportRun> run = ReportRunOf(*record);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->serial, "10000001");
  // 10:02:05 minus 10:00:00 is 125 seconds.
  EXPECT_EQ(*run->finished - run->started, 125);
  EXPECT_EQ(run->host, "bench-1");
  EXPECT_EQ(run->firmware, "1.02");
  EXPECT_EQ(run->failedCommand, "update");
  EXPECT_EQ(run->failedStep, "programming the logic device");
  EXPECT_EQ(run->failedCode, -3006);
  EXPECT_TRUE(run->stopped) << "a command cut short by a stop is a stop";
  // A `started` that is no time yields no run at all.
  EXPECT_FALSE(ReportRunOf(*ParseJsonText(R"({"started":"yesterday","commands":[]})")));
}

// Texts from a record (a host name, a step) with commas, quotes and line
// breaks stay one field in CSV and one string in JSON.
TEST(Report, CsvAndJsonStayWellFormedWhateverTheTexts) {
  EXPECT_EQ(CsvField("plain"), "plain");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
  EXPECT_EQ(CsvField("cr\r"), "\"cr\r\"");

  // The host name is the group key by station and holds a quote, a comma and a line feed; the step
  // holds the same kinds of characters.
  std::vector<ReportRun> runs = {MakeRun("S1", "2026-03-01T08:00:00Z", 10, 1, "bench \"north\", 2\nrow", "p", "")};
  runs[0].failedCommand = "transmit";
  runs[0].failedStep = "step, with \"quotes\"\nand a line";
  ReportQuery q;
  q.by = ReportGrouping::kStation;
  const ReportFigures f = ComputeReport(runs, q);
  const std::string csv = ReportCsv(f, q.by);
  // A reading by RFC 4180: fields split at commas outside quotes, records at
  // CR LF outside quotes.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < csv.size(); ++i) {
    const char c = csv[i];
    if (quoted) {
      if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      // A line feed outside quotes fails the test, since ReportCsv must quote any field that holds
      // one.
      ASSERT_NE(c, '\n') << "a bare line feed outside quotes: " << csv;
      field += c;
    }
  }
  ASSERT_FALSE(quoted) << csv;
  // The last CR LF opens an empty row, which is dropped here.
  rows.pop_back();  // after the last CR LF
  // Three rows: the heading, the one group and all.
  ASSERT_EQ(rows.size(), 3u) << csv;
  for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << csv;
  EXPECT_EQ(rows[1][1], "bench \"north\", 2\nrow");
  // The failure field is FailureText plus ": " and the count. There is no code, so there is no
  // parenthesis.
  EXPECT_EQ(rows[1].back(), "transmit: step, with \"quotes\"\nand a line: 1");

  const std::optional<JsonValue> json = ParseJsonText(ReportJson(f, q.by, "2026-03-01", std::nullopt, false).Serialize());
  ASSERT_TRUE(json);
  const JsonValue& group = Member(*json, "groups").AsArray().at(0);
  EXPECT_EQ(Member(group, "key").AsString(), "bench \"north\", 2\nrow");
  EXPECT_EQ(Member(Member(group, "failures").AsArray().at(0), "step").AsString(), "step, with \"quotes\"\nand a line");
}

// report through the command line: records on standard input and from a
// file, a range that is none refused as a usage error.
TEST(Report, RunsFromTheCommandLineOnStandardInput) {
  const std::string record =
      R"({"started":"2026-03-01T10:00:00Z","finished":"2026-03-01T10:00:10Z","port":"COM3",)"
      R"("before":{"serial":"1"},"after":null,"commands":[],"exit":0})";
  // The same record is given twice, with no id, so both copies count: 2 runs of one box. The
  // middle line is counted as skipped.
  std::istringstream in(record + "\nnot a record\n" + record + "\n");
  std::ostringstream out, err;
  CliIo io{out, err, false, false, nullptr};
  io.in = &in;
  EXPECT_EQ(CliMain({"report", "--json", "--by", "port", "-"}, io), kExitPassed) << err.str();
  const std::optional<JsonValue> doc = ParseJsonText(out.str());
  ASSERT_TRUE(doc) << out.str();
  const JsonValue& all = Member(*doc, "all");
  EXPECT_EQ(Member(all, "runs").AsNumber(), 2);
  EXPECT_EQ(Member(all, "boxes").AsNumber(), 1);
  // The reader keeps no fractions: the figures are looked for as written.
  EXPECT_NE(out.str().find(R"("first_pass":{"passed":1,"boxes":1,"yield":1.0000},"median_seconds":10.0,)"),
            std::string::npos)
      << out.str();
  EXPECT_NE(err.str().find("1 line of - (standard input) skipped: not a record"), std::string::npos) << err.str();

  struct Refused {
    std::vector<std::string> args;
    const char* says;
  };
  // Each refused command line must exit with kExitUsage and name its reason on err.
  const Refused refused[] = {
      {{"report", "--from", "2026-03-02", "--to", "2026-03-01", "f"}, "is before --from"},
      {{"report", "--from", "March", "f"}, "not an ISO 8601 date"},
      {{"report", "--by", "week", "f"}, "not one of day, station, port, firmware"},
      {{"report", "--csv", "--json", "f"}, "exclude each other"},
      {{"report"}, "report needs a record file"},
      {{"history", "10000001"}, "history SERIAL FILE..."},
      {{"report", "-", "-"}, "given twice"},
      {{"--by", "day", "connect"}, "--by is for report"},
      {{"report", "f", "update"}, "report stands alone"},
  };
  for (const Refused& r : refused) {
    std::ostringstream o, e;
    CliIo rio{o, e, false, false, nullptr};
    EXPECT_EQ(CliMain(r.args, rio), kExitUsage) << r.says;
    EXPECT_NE(e.str().find(r.says), std::string::npos) << e.str();
  }
  std::ostringstream o, e;
  CliIo missing{o, e, false, false, nullptr};
  // A file that cannot be opened gives kExitBadFile, and err names the file.
  EXPECT_EQ(CliMain({"report", "/nonexistent/runs.jsonl"}, missing), kExitBadFile);
  EXPECT_NE(e.str().find("/nonexistent/runs.jsonl: no such file"), std::string::npos) << e.str();
}

}  // namespace
}  // namespace zev::cli
