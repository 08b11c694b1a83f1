/*
 * Tests for history's listing of one box's runs and for the strict JSON reader it relies on.
 * Record builds one record line whose before and after identities both carry the serial. The
 * listing tests feed such lines, mixed with broken ones, to BoxHistory and compare the exact text.
 * The file tests drive the whole command through CliMain or RunHistory, using in-memory streams,
 * temporary files and standard input. The last test round-trips a JsonValue through Serialize and
 * ParseJsonText, then lists inputs the reader must refuse.
 */
#include "cli/history.h"
#include "cli/cli_program.h"
#include "cli/verdict.h"

#include <gtest/gtest.h>

#include "cli/json_reader.h"
#include "tests/support/sim_process.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zev::cli {
namespace {

// fwBefore and fwAfter are pasted in as raw JSON, so callers pass a quoted text or the word null.
// before.logic is always null and after.logic always "0.03", which is why every expected line
// shows "logic - -> 0.03".
std::string Record(const std::string& started, const std::string& port, const std::string& serial,
                   const std::string& fwBefore, const std::string& fwAfter, const std::string& commands, int exit) {
  return R"({"tool_version":"1.02","started":")" + started + R"(","port":")" + port +
         R"(","before":{"firmware":)" + fwBefore + R"(,"logic":null,"serial":")" + serial +
         R"("},"after":{"firmware":)" + fwAfter + R"(,"logic":"0.03","serial":")" + serial + R"("},"commands":[)" +
         commands + R"(],"exit":)" + std::to_string(exit) + "}";
}

// A passed connect command; when it is the last command, the result reads "passed: connect".
const std::string kConnect = R"({"name":"connect","result":"passed"})";

TEST(History, ListsOneBoxsRunsNewestFirstAndSkipsWhatIsNoRecord) {
  // Seven lines in all. The other box's record and the blank line are neither listed nor skipped.
  // The cut-off line and "[1,2]" (not an object) are the two skipped. The \r\n ending of the third
  // record is still read.
  const std::string text =
      Record("2026-01-02T10:00:00Z", "/dev/ttyUSB1", "10000001", "\"1.01\"", "\"1.02\"",
             kConnect + R"(,{"name":"update","result":"passed","did":"updated"})", 0) + "\n" +
      Record("2026-01-02T09:00:00Z", "/dev/ttyUSB0", "10000002", "null", "null", kConnect, 0) + "\n" +
      "{\"cut off by a full disk\n" + "\n" +
      Record("2026-01-03T08:00:00Z", "/dev/ttyUSB3", "10000001", "\"1.02\"", "\"1.02\"",
             kConnect + R"(,{"name":"transmit","result":"failed","reason":"serial 10000001 is not in the plan p.csv"})",
             1) + "\r\n" +
      Record("2026-01-02T10:00:00Z", "/dev/ttyUSB2", "10000001", "\"1.02\"", "\"1.02\"",
             kConnect + R"(,{"name":"update","result":"passed","did":"nothing"})", 0) + "\n" +
      "[1,2]\n";
  const HistoryListing l = BoxHistory("10000001", text);
  EXPECT_EQ(l.skipped, 2);
  // "did":"nothing" shows as "(up to date)" and "did":"updated" as "(updated)"; a null version
  // shows as "-".
  EXPECT_EQ(l.lines, (std::vector<std::string>{
                         "2026-01-03T08:00:00Z  /dev/ttyUSB3  firmware 1.02 -> 1.02  logic - -> 0.03  failed: transmit: "
                         "serial 10000001 is not in the plan p.csv",
                         // Two in one second: the later line is the newer.
                         "2026-01-02T10:00:00Z  /dev/ttyUSB2  firmware 1.02 -> 1.02  logic - -> 0.03  passed: update "
                         "(up to date)",
                         "2026-01-02T10:00:00Z  /dev/ttyUSB1  firmware 1.01 -> 1.02  logic - -> 0.03  passed: update "
                         "(updated)",
                     }));
  EXPECT_TRUE(BoxHistory("1000000", text).lines.empty()) << "a serial number is matched whole";

  // A part a failure may have left in any state is not one that reported no version.
  EXPECT_EQ(BoxHistory("10000001", R"({"started":"2026-01-04T08:00:00Z","port":"COM3","before":{"firmware":"1.01",)"
                                   R"("logic":"0.02","serial":"10000001"},"after":{"firmware":null,"logic":null,)"
                                   R"("serial":"10000001","unknown":["firmware"]},"commands":[)" +
                                       kConnect + R"(,{"name":"update","result":"failed","reason":"r"}],"exit":1})")
                .lines,
            std::vector<std::string>{
                "2026-01-04T08:00:00Z  COM3  firmware 1.01 -> ?  logic 0.02 -> -  failed: update: r"});
  // A record without started, port, versions or exit is still listed, because its after serial
  // matches. Each missing field prints as "-", and the result says the exit status is missing.
  EXPECT_EQ(BoxHistory("10000001", R"({"after":{"serial":"10000001"},"commands":[)" + kConnect + "]}").lines,
            std::vector<std::string>{"-  -  firmware - -> -  logic - -> -  result unknown: the record has no exit status"});
}

// What history takes for a record: a line of the types the writer writes,
// a byte-order mark before the first one allowed; control characters from
// the file never reach the terminal as they stand.
TEST(History, TakesOnlyRecordsOfTheWrittenShapeAndShowsTheirTextsSafely) {
  // A record that is listed on its own; each case below edits it to break one rule.
  const std::string good = Record("2026-01-02T10:00:00Z", "COM3", "10000001", "\"1.01\"", "\"1.02\"", kConnect, 0);
  struct Case {
    const char* what;
    std::string text;
    size_t lines;
    int skipped;
  };
  // The edits rely on good ending in "exit":0}. rfind("0}") finds that exit digit, and substr(0,
  // size() - 1) drops the closing brace. The 70 KiB line is skipped, while the good line after it
  // is still read.
  const Case cases[] = {
      {"a byte-order mark before the first line", "\xEF\xBB\xBF" + good + "\n", 1, 0},
      {"a byte-order mark elsewhere", good + "\n\xEF\xBB\xBF" + good + "\n", 1, 1},
      {"exit with a fraction", good.substr(0, good.rfind("0}")) + "0.5}\n", 0, 1},
      {"exit null", good.substr(0, good.rfind("0}")) + "null}\n", 0, 1},
      {"a member twice", good.substr(0, good.size() - 1) + R"(,"exit":0})" + "\n", 0, 1},
      {"a version that is no text", R"({"started":"x","before":{"serial":"10000001",)"
                                                         R"("firmware":102},"commands":[],"exit":0})" "\n",
       0, 1},
      {"a line longer than any record", good + std::string(70 * 1024, ' ') + "\n" + good + "\n", 1, 1},
  };
  for (const Case& c : cases) {
    const HistoryListing l = BoxHistory("10000001", c.text);
    EXPECT_EQ(l.lines.size(), c.lines) << c.what;
    EXPECT_EQ(l.skipped, c.skipped) << c.what;
  }
  const HistoryListing escaped =
      BoxHistory("10000001", Record("2026-01-02T10:00:00Z", "COM3\\u001b[2J", "10000001", "null", "null", kConnect, 0));
  ASSERT_EQ(escaped.lines.size(), 1u);
  EXPECT_EQ(escaped.lines[0].find('\x1b'), std::string::npos) << escaped.lines[0];
  EXPECT_NE(escaped.lines[0].find("COM3\\x1B[2J"), std::string::npos) << escaped.lines[0];
}

// A stop (exit 130, or a command cut short by it) is told from a failure of
// the box, with the command it cut short.
TEST(History, TellsAStoppedRunFromAFailedOne) {
  struct Case {
    const char* what;
    std::string commands;
    int exit;
    const char* result;
  };
  // Left open after "code": so each case appends its own code and the closing brace.
  const std::string update = R"(,{"name":"update","result":"failed","reason":"r","code":)";
  // Exit 130 alone gives "stopped". A failed command's code -3006 gives "stopped" even at exit 1,
  // while -5006 gives "failed". With no failed command, exit 4 shows as "failed (exit 4)".
  const Case cases[] = {
      {"stopped during update", kConnect + update + "-3006}", 130, "stopped: update: r"},
      {"stopped after the commands passed", kConnect, 130, "stopped"},
      {"a command cut short by the stop", kConnect + update + "-3006}", 1, "stopped: update: r"},
      {"a failure", kConnect + update + "-5006}", 1, "failed: update: r"},
      {"a failure without a failed command", kConnect, 4, "failed (exit 4)"},
  };
  for (const Case& c : cases) {
    const HistoryListing l =
        BoxHistory("10000001", Record("2026-01-02T10:00:00Z", "COM3", "10000001", "null", "null", c.commands, c.exit));
    ASSERT_EQ(l.lines.size(), 1u) << c.what;
    const std::string& line = l.lines[0];
    // Only the line's end is compared, since the result is printed last.
    EXPECT_EQ(line.substr(line.size() - std::string(c.result).size()), c.result) << c.what << ": " << line;
  }
}

// Several files and standard input are one history, newest first across
// them; the lines each file had that were no records are counted per file.
TEST(History, ReadsSeveralFilesAndStandardInputAsOne) {
  testing::TempDir dir;
  const std::string a = dir.File("a.jsonl"), b = dir.File("b.jsonl");
  // File a also gets a line "x", so exactly one skipped line is reported, and only for a.
  std::ofstream(a) << Record("2026-01-01T10:00:00Z", "COM1", "10000001", "null", "null", kConnect, 0) << "\nx\n";
  std::ofstream(b) << Record("2026-01-03T10:00:00Z", "COM2", "10000001", "null", "null", kConnect, 0) << "\n";
  // Standard input carries the middle run, stopped with exit 130, and is read where "-" appears.
  std::istringstream in(Record("2026-01-02T10:00:00Z", "COM3", "10000001", "null", "null", kConnect, 130) + "\n");
  std::ostringstream out, err;
  CliIo io{out, err, false, false, nullptr};
  io.in = &in;
  EXPECT_EQ(CliMain({"history", "10000001", a, "-", b}, io), kExitPassed) << err.str();
  // The sources were given as a, -, b, yet the output is ordered by started time across all three.
  EXPECT_EQ(out.str(),
            "2026-01-03T10:00:00Z  COM2  firmware - -> -  logic - -> 0.03  passed: connect\n"
            "2026-01-02T10:00:00Z  COM3  firmware - -> -  logic - -> 0.03  stopped\n"
            "2026-01-01T10:00:00Z  COM1  firmware - -> -  logic - -> 0.03  passed: connect\n");
  EXPECT_EQ(err.str(), "zevlink-cli: history: 1 line of " + a + " skipped: not a record\n");

  std::ostringstream o2, e2;
  CliIo missing{o2, e2, false, false, nullptr};
  // One unreadable file fails the whole command with kExitBadFile and lists nothing, even though a
  // holds a run.
  EXPECT_EQ(CliMain({"history", "10000001", a, dir.File("none.jsonl")}, missing), kExitBadFile);
  EXPECT_NE(e2.str().find("none.jsonl: no such file"), std::string::npos) << e2.str();
  EXPECT_EQ(o2.str(), "") << "nothing listed from part of the files";
}

#ifndef _WIN32
// A file of one endless line (here 300 MB of NUL bytes, a sparse file that
// costs no disk) is read in the memory of one record line.
TEST(History, ReadsAHugeFileInBoundedMemory) {
  testing::TempDir dir;
  const std::string path = dir.File("runs.jsonl");
  { std::ofstream(path) << ""; }
  // resize_file fills the empty file with zero bytes, making one line of 300 MiB with no newline.
  std::filesystem::resize_file(path, 300u * 1024 * 1024);
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  std::ostringstream out, err;
  CliIo io{out, err, false, false, nullptr};
  // The file opened but holds no run of the box, so the status is kExitFailed, not kExitBadFile.
  EXPECT_EQ(RunHistory("10000001", {path}, io), kExitFailed);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // ru_maxrss is the peak resident size. The message reads the difference as kilobytes, so the
  // allowed growth is 64 MiB, far below the file size.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
  EXPECT_NE(err.str().find("1 line of " + path + " skipped: not a record"), std::string::npos) << err.str();
}
#endif

TEST(JsonReader, ReadsWhatTheWriterWritesAndRefusesTheRest) {
  JsonValue doc = JsonValue::MakeObject();
  // A quote, a backslash, a newline, the byte 0x01 and two multi-byte UTF-8 characters. The writer
  // escapes all but the UTF-8 characters, and the reader must give back the same bytes.
  doc.Set("text", std::string("a\"b\\c\n\x01\xC3\xA9 \xE2\x82\xAC"));
  doc.Set("n", -42);
  doc.Set("list", JsonValue(JsonValue::Array{JsonValue(true), JsonValue(), JsonValue(7)}));
  std::optional<JsonValue> back = ParseJsonText(doc.Serialize());
  ASSERT_TRUE(back);
  // Values are compared through their serialized text, since JsonValue has no equality operator.
  EXPECT_EQ(back->Serialize(), doc.Serialize());
  EXPECT_EQ(Member(*back, "n").AsNumber(), -42);
  EXPECT_TRUE(Member(*back, "missing").IsNull());

  // Each input breaks one rule: empty, unclosed, trailing comma, missing comma, text after the
  // document, lone surrogate, text after a number, sign or point without digits, a raw tab inside
  // a string, a partial word, and 101 nested arrays, deeper than kMaxDepth.
  for (const std::string& bad : std::vector<std::string>{"", "{", "{\"a\":1,}", "[1 2]", "{\"a\":1} x", "\"\\ud800\"", "01x", "-", "1.",
                                "\"tab\there\"", "nul", "[" + std::string(100, '[') + std::string(101, ']')}) {
    EXPECT_FALSE(ParseJsonText(bad)) << bad;
  }
  // The surrogate pair is combined into one code point and written as four UTF-8 bytes.
  EXPECT_EQ(ParseJsonText("\"\\ud83d\\ude00\"")->AsString(), "\xF0\x9F\x98\x80");
  // The number is accepted but kept as 0, marked as no integer.
  EXPECT_EQ(ParseJsonText(" 1.5e3 ")->AsNumber(), 0);
}

}  // namespace
}  // namespace zev::cli
