/*
 * Tests for the record-database helpers: how RecordForDb maps one JSON record line onto the
 * database's columns, which lines it refuses, which values it leaves NULL, how RecordId picks a
 * record's key, and the parser's rules for `records` and --record-db. Each test calls the public
 * functions with fixed inputs and compares the results, so no database is needed.
 */
#include "cli/record_db.h"

#include <gtest/gtest.h>

#include "cli/cli_options.h"

namespace zev::cli {
namespace {

// A full record: the serial, version and hash columns come from the nested members before, after
// and files, and the other columns come from top-level members.
const std::string kRecord =
    R"({"tool_version":"1.02","started":"2024-05-01T09:30:00Z","finished":"2024-05-01T09:31:10Z",)"
    R"("port":"/dev/ttyUSB0","device":"/dev/ttyUSB0","speed":115200,)"
    R"("before":{"loader":"1.00","firmware":"1.01","logic":"0.02","serial":"A1234","mac":"02E5A7001234"},)"
    R"("after":{"loader":"1.00","firmware":"1.02","logic":"0.03","serial":"A1234","mac":"02E5A7001234","unknown":[]},)"
    R"("files":{"directory":"/f","firmware":{"path":"/f/ZVFWIMG5.102","version":"1.02","sha256":"aa"},)"
    R"("logic":{"path":"/f/ZVLOGIC0.003","version":"0.03","sha256":"bb"}},)"
    R"("host":"station-3","operator":"kim","commands":[],"warnings":[],"exit":0})";

TEST(RecordDb, ColumnsComeFromTheRecordsMembers) {
  const std::optional<records::DbRecord> r = RecordForDb(kRecord);
  ASSERT_TRUE(r.has_value());
  // The json column keeps the line's exact text, so any value left out of a column is still in the
  // stored record.
  EXPECT_EQ(r->json, kRecord);
  EXPECT_EQ(r->serial, "A1234");
  EXPECT_EQ(r->started, "2024-05-01T09:30:00Z");
  EXPECT_EQ(r->finished, "2024-05-01T09:31:10Z");
  EXPECT_EQ(r->host, "station-3");
  EXPECT_EQ(r->port, "/dev/ttyUSB0");
  EXPECT_EQ(r->operatorName, "kim");
  EXPECT_EQ(r->toolVersion, "1.02");
  EXPECT_EQ(r->exitStatus, 0);
  EXPECT_EQ(r->firmwareBefore, "1.01");
  EXPECT_EQ(r->firmwareAfter, "1.02");
  EXPECT_EQ(r->logicBefore, "0.02");
  EXPECT_EQ(r->logicAfter, "0.03");
  EXPECT_EQ(r->firmwareSha256, "aa");
  EXPECT_EQ(r->logicSha256, "bb");
}

// Values the server would refuse the whole record for, or libpq would cut
// short, go in as NULL; the record's JSON keeps them.
TEST(RecordDb, ValuesAColumnCannotHoldAreLeftNull) {
  struct Case {
    const char* json;
    const char* what;
  };
  // Each case leaves the named column empty: a start time that is not UTC with "Z", one with an
  // offset, a fraction with no digits, text holding a NUL, an exit of 4294967296 (2^32), an exit
  // given as text or as a fraction, null identities, and an absent operator.
  const Case cases[] = {
      {R"({"started":"yesterday","exit":0})", "started"},
      {R"({"started":"2024-05-01T09:30:00+02:00","exit":0})", "started"},
      {R"({"started":"2024-05-01T09:30:00.Z","exit":0})", "started"},
      {R"({"port":"a\u0000b","exit":0})", "port"},
      {R"({"exit":4294967296})", "exit"},
      {R"({"exit":"0"})", "exit"},
      {R"({"exit":1.5})", "exit"},
      {R"({"before":null,"after":null,"exit":0})", "serial"},
      {R"({"exit":0})", "operator"},
  };
  for (const Case& c : cases) {
    const std::optional<records::DbRecord> r = RecordForDb(c.json);
    ASSERT_TRUE(r.has_value()) << c.json;
    const std::string what = c.what;
    // Picks the optional for the column the case names; any name not listed falls through to the
    // operator column.
    const bool present = what == "started" ? r->started.has_value()
                         : what == "port"  ? r->port.has_value()
                         : what == "exit"  ? r->exitStatus.has_value()
                         : what == "serial" ? r->serial.has_value()
                                            : r->operatorName.has_value();
    EXPECT_FALSE(present) << c.json;
  }
  // A fraction that has digits is kept, unlike the bare "." case above.
  EXPECT_EQ(RecordForDb(R"({"started":"2024-05-01T09:30:00.25Z"})")->started, "2024-05-01T09:30:00.25Z");
  // With after null, the serial is taken from before.
  EXPECT_EQ(RecordForDb(R"({"before":{"serial":"B7"},"after":null})")->serial, "B7");
}

TEST(RecordDb, WhatIsNoJsonObjectIsNoRecord) {
  // Empty text, an array, a string, a cut-off object and two objects on one line all give nullopt.
  for (const char* line : {"", "[1,2]", "\"text\"", "{\"cut", "{} {}"}) EXPECT_FALSE(RecordForDb(line)) << line;
}

// Accepts only the 36-character lowercase form, with dashes at 8, 13, 18 and 23, so the uppercase
// id below also shows that RecordId lowercases it.
bool IsUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return false;
    } else if (std::string("0123456789abcdef").find(s[i]) == std::string::npos) {
      return false;
    }
  }
  return true;
}

TEST(RecordDb, TheKeyIsTheRecordsIdOrOneMadeFromItsText) {
  EXPECT_EQ(RecordId(R"({"id":"0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9","exit":0})"),
            "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
  // Without an id (or with one that is no UUID) the text decides: the same
  // record twice gives one key, another record another.
  const std::string made = RecordId(kRecord);
  EXPECT_TRUE(IsUuid(made)) << made;
  // Index 14 is the UUID version digit ('8') and index 19 holds the variant bits 10xx, so it is 8,
  // 9, a or b.
  EXPECT_EQ(made[14], '8');
  EXPECT_NE(std::string("89ab").find(made[19]), std::string::npos) << made;
  EXPECT_EQ(RecordId(kRecord), made);
  EXPECT_NE(RecordId(R"({"exit":1})"), made);
  // An id that is no UUID is ignored, so the rest of the text decides and two records sharing such
  // an id still get different keys.
  EXPECT_NE(RecordId(R"({"id":"not-a-uuid","exit":0})"), RecordId(R"({"id":"not-a-uuid","exit":1})"));
  // Even text that is not JSON gets a UUID key.
  EXPECT_TRUE(IsUuid(RecordId("not json")));
}

TEST(RecordDbOptions, RecordsCommandsStandAloneAndTakeOneConnectionString) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // `records` needs exactly one of init or push and runs with no other command, and --record-db
  // may be given once, non-empty and on one line.
  const std::vector<Case> cases = {
      {{"records", "init"}, ""},
      {{"--record-db", "dbname=z", "records", "push"}, ""},
      {{"records"}, "records needs init or push (records init, records push)"},
      {{"records", "drop"}, "records needs init or push (records init, records push)"},
      {{"records", "push", "update"}, "records push stands alone"},
      {{"records", "push", "list-ports"}, "list-ports stands alone"},
      {{"records", "push", "records", "init"}, "records given twice"},
      {{"--record-db", "dbname=a", "--record-db", "dbname=b", "connect"}, "--record-db given twice"},
      {{"--record-db=", "connect"}, "--record-db needs a connection string on one line"},
      {{"--record-db", "dbname=a\nhost=b", "connect"}, "--record-db needs a connection string on one line"},
  };
  for (const Case& c : cases) {
    const ParseResult r = ParseCliOptions(c.args);
    // Names the case by its first argument and argument count, because the vector itself cannot be
    // streamed.
    EXPECT_EQ(r.error, c.error) << c.args[0] << " " << c.args.size();
  }
  EXPECT_EQ(ParseCliOptions({"--record-db", "dbname=z", "records", "push"}).options.recordsCommand, "push");
}

}  // namespace
}  // namespace zev::cli
