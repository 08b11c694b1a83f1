/*
 * Tests ReadFuseMapFile and UesBits: every case writes its content to a file in a temporary
 * directory, reads it back into a fresh FuseMap and checks the result's message, marker flag,
 * rows, detail and hash. The rows come from Row, so each test map is known character by character.
 * Cases are grouped into accepted layouts, rejected files, checksum checks, partial maps after
 * failure, paths that cannot be read, files of tens of megabytes, and the 120-bit signature
 * string.
 */
#include "logic/fuse_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::MessageOf;

// The texts MessageOf gives for a file without the marker and for a bad row; only the first has
// the "Logic: " prefix, so a test can tell the two failures apart.
constexpr const char* kJedecNoMarker = "Logic: Illegal JEDEC file format!";
constexpr const char* kJedecBadRow = "Illegal JEDEC file format!";

using testing::TempDir;

// Row i of the test maps: a pattern that differs from row to row, so a row
// read into the wrong place shows.
std::string Row(int i) {
  std::string row;
  // Fuse k is '1' when (5k + i) mod 7 < 3: row 0 starts "1001" and row 2 starts "11", so
  // neighbouring rows differ; the pattern depends on i only mod 7.
  for (size_t k = 0; k < kFusesPerRow; ++k) row += ((k * 5 + static_cast<size_t>(i)) % 7 < 3) ? '1' : '0';
  return row;
}

// The rows of a fuse file, each split into lines of `width` characters.
std::string Rows(size_t width, const char* end = "\n", int rows = kFuseRows) {
  std::string out;
  for (int i = 0; i < rows; ++i) {
    const std::string row = Row(i);
    // Each row is cut into pieces of `width` characters, each followed by `end`: width 60 gives
    // four lines a row, 120 two, 240 one, and 80 three lines of 80.
    for (size_t at = 0; at < row.size(); at += width) out += row.substr(at, width) + end;
  }
  return out;
}

// Starts with STX but has no ETX and no C field, so neither checksum applies to files built on it.
const std::string kHeader = "\x02QF32160*\nQP0*\nN some note*\nG0*\nF0*\n";

struct Outcome {
  FuseMapReadResult result;
  FuseMap map;
};

Outcome ReadContent(const std::string& content) {
  TempDir dir;
  // Written in binary mode so CR LF and NUL bytes reach the file exactly as given.
  std::ofstream(dir.File("ZVLOGIC0.001"), std::ios::binary) << content;
  Outcome o;
  o.result = ReadFuseMapFile(dir.File("ZVLOGIC0.001"), o.map);
  return o;
}

bool MapIsComplete(const FuseMap& map) {
  for (int i = 0; i < kFuseRows; ++i)
    if (map.rows[static_cast<size_t>(i)] != Row(i)) return false;
  return true;
}

TEST(ReadFuseMap, AcceptedLayouts) {
  // Row 133 is 240 characters with no line end: three reads of 80 take it whole, and the fourth
  // read meets the end of the file.
  std::string lastRowWithoutLineEnd = kHeader + "*L00000\n" + Rows(60, "\n", kFuseRows - 1) + Row(kFuseRows - 1);
  std::string starEnds = kHeader + "*L00000\n";
  for (int i = 0; i < kFuseRows; ++i) {
    const std::string row = Row(i);
    // The '*' after row 133's last 60 fuses ends that read's run of '0'/'1', so the row still has
    // 240.
    starEnds += row.substr(0, 60) + "\n" + row.substr(60, 60) + "\n" + row.substr(120, 60) + "\n" +
                row.substr(180) + (i == kFuseRows - 1 ? "*\n" : "\n");
  }
  struct Case {
    const char* name;
    std::string content;
  };
  // 80 'x' fill a whole first read (limit 81), so the next read is exactly "*L00000\n"; the second
  // marker in the last case comes after all 134 rows and is only trailing text, and the ETX
  // followed by "0000" in another case asks for no transmission check.
  const Case cases[] = {
      {"four lines of 60", kHeader + "*L00000\n" + Rows(60)},
      {"one line of 240", kHeader + "*L00000\n" + Rows(240)},
      {"two lines of 120", kHeader + "*L00000\n" + Rows(120)},
      {"CR LF line ends", "QF32160*\r\n*L00000\r\n" + Rows(60, "\r\n")},
      {"fuse lines ending in '*'", kHeader + "*L00000\n" + Rows(60, "*\n")},
      {"last fuse line with '*'", starEnds},
      {"last row without line end at the end of file", lastRowWithoutLineEnd},
      {"text after the last row", kHeader + "*L00000\n" + Rows(60) + "*L32160 0101\nN note*\n\x03" "0000\n"},
      {"marker as the second read of a long header line", std::string(80, 'x') + "*L00000\n" + Rows(60)},
      {"only the first marker counts", "*L00000\n" + Rows(60) + "*L00000\n" + Rows(60)},
  };
  for (const Case& c : cases) {
    const Outcome o = ReadContent(c.content);
    EXPECT_TRUE(o.result.ok) << c.name << ": " << MessageOf(o.result);
    // A successful read has no message.
    EXPECT_EQ(MessageOf(o.result), "") << c.name;
    EXPECT_TRUE(o.result.markerFound) << c.name;
    EXPECT_TRUE(MapIsComplete(o.map)) << c.name;
  }
}

TEST(ReadFuseMap, RejectedFiles) {
  std::string binary;
  for (int i = 0; i < 5000; ++i) binary += static_cast<char>((i * 131 + 7) & 0xFF);
  auto withRow0 = [](const std::string& firstLine) {
    // Drops row 0's first line (60 fuses and '\n'), so `firstLine` takes its place before the
    // other three lines of row 0 and all later rows.
    return "*L00000\n" + firstLine + Rows(60).substr(61);  // the rest of row 0 and every other row
  };
  struct Case {
    const char* name;
    std::string content;
    const char* message;
    bool markerFound;
  };
  // Worked cases: 79 'x' plus '*' fill one 80-character read, splitting the marker; lines of 80
  // make a read of 80 and then a read of "\n" alone, so row 0 gets 160 fuses; 61*4*70+30 bytes is
  // 70 whole rows and 30 characters of row 70; a blank line uses up one of row 0's four reads,
  // leaving it 180.
  const Case cases[] = {
      {"empty file", "", kJedecNoMarker, false},
      {"no marker at all", kHeader + Rows(60), kJedecNoMarker, false},
      {"marker followed by fuses on its line", "*L00000 " + Rows(240), kJedecNoMarker, false},
      {"marker after a space", " *L00000\n" + Rows(60), kJedecNoMarker, false},
      {"lower-case l", "*l00000\n" + Rows(60), kJedecNoMarker, false},
      {"marker without '*'", "L00000\n" + Rows(60), kJedecNoMarker, false},
      {"marker at end of file without line end", kHeader + "*L00000", kJedecNoMarker, false},
      {"marker hidden in an 80-character read", std::string(79, 'x') + "*L00000\n" + Rows(60), kJedecNoMarker, false},
      {"binary", binary, kJedecNoMarker, false},
      {"three lines of 80", "*L00000\n" + Rows(80), kJedecBadRow, true},
      {"nothing after the marker", kHeader + "*L00000\n", kJedecBadRow, true},
      {"cut off part-way through the rows", "*L00000\n" + Rows(60).substr(0, 61 * 4 * 70 + 30), kJedecBadRow, true},
      {"row of 239", withRow0(std::string(59, '1') + "\n"), kJedecBadRow, true},
      {"row of 241", withRow0(std::string(61, '1') + "\n"), kJedecBadRow, true},
      {"fuse line starting with a space", withRow0(" " + Row(0).substr(0, 60) + "\n"), kJedecBadRow, true},
      {"run stops at an 'x'", withRow0("0101x" + std::string(55, '0') + "\n"), kJedecBadRow, true},
      {"run stops at a NUL", withRow0(std::string("0101\0", 5) + std::string(55, '0') + "\n"), kJedecBadRow, true},
      {"blank line among the rows", "*L00000\n\n" + Rows(60), kJedecBadRow, true},
  };
  for (const Case& c : cases) {
    const Outcome o = ReadContent(c.content);
    EXPECT_FALSE(o.result.ok) << c.name;
    EXPECT_EQ(MessageOf(o.result), c.message) << c.name;
    EXPECT_EQ(o.result.markerFound, c.markerFound) << c.name;
  }
}

// The rows of `rows` as a fuse file's body, 60 fuses to a line.
std::string FuseLines(const testing::FuseRows& rows, const char* end = "\n") {
  std::string out;
  for (const std::string& row : rows) {
    for (size_t at = 0; at < row.size(); at += 60) out += row.substr(at, 60) + end;
  }
  return out;
}

testing::FuseRows TestRows() {
  testing::FuseRows rows;
  for (int i = 0; i < kFuseRows; ++i) rows.push_back(Row(i));
  return rows;
}

// A file between STX and ETX: `header` fields, the fuse list, `tail` fields.
std::string Transmission(const testing::FuseRows& rows, const std::string& header, const std::string& tail,
                         const char* end = "\n") {
  // STX, the header fields, the marker, the fuse lines, a '*' closing the fuse list, the tail
  // fields, then ETX; the checksum digits are added after ETX by the caller.
  return "\x02" + header + "*L00000" + end + FuseLines(rows, end) + "*" + end + tail + "\x03";
}

// `text` closed with its own transmission checksum.
std::string Summed(const std::string& text) { return text + testing::JedecTransmissionChecksum(text) + "\n"; }

std::string Plus1(const std::string& hex) {
  char text[8];
  // Adds one modulo 0x10000 and prints four upper-case digits: "FFFF" becomes "0000", "6A2F"
  // becomes "6A30".
  std::snprintf(text, sizeof text, "%04X", (std::stoi(hex, nullptr, 16) + 1) & 0xFFFF);
  return text;
}

TEST(ReadFuseMap, ChecksumsAreCheckedWhereTheFileHasThem) {
  const testing::FuseRows rows = TestRows();
  const std::string sum = testing::JedecFuseChecksum(rows);
  const std::string right = "C" + sum + "*\n";
  const std::string wrong = "C" + Plus1(sum) + "*\n";
  const std::string header = "QF32160*\nF0*\n";

  testing::FuseRows flipped = rows;
  // Changed after `sum` was taken from `rows`, so the file's C field no longer matches its fuses.
  flipped[5][17] = flipped[5][17] == '1' ? '0' : '1';
  std::string edited = Summed(Transmission(rows, header + "N made by hand*\n", right));
  // Changed after the transmission checksum was computed: the fuses still match C, but the byte
  // sum is 32 lower than the digits after ETX.
  edited[edited.find("hand")] = 'H';
  const std::string summed = Transmission(rows, header, right);
  const std::string wrongSum = Plus1(testing::JedecTransmissionChecksum(summed));
  std::string lowerDigits = Summed(summed);
  // The last five characters are the four checksum digits and the line end; only the digits change
  // case.
  for (size_t i = lowerDigits.size() - 5; i < lowerDigits.size(); ++i) {
    lowerDigits[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lowerDigits[i])));
  }
  // Fuse counts other than the rows': a count below them ends part-way
  // through row 133 (133 * 240 + 80 = 32000), one above adds fuses of the
  // F field's state.
  testing::FuseRows first32000 = rows;
  // 133 * 240 + 80 = 32000, the count that QF32000 declares.
  first32000[133].resize(80);
  // Values worked out by hand, so that the fuse order and the bit order are
  // not only the test helper's word: every fuse 1 is 4020 bytes of 0xFF,
  // fuse 7 alone is bit 7 of byte 0, one more fuse of 1 is bit 0 of byte
  // 4020.
  const testing::FuseRows ones(kFuseRows, std::string(kFusesPerRow, '1'));
  // Only fuse 7 set: bit 7 of byte 0, so the fuse checksum is 0080; with QF32161 and F1 one more
  // fuse of 1 adds bit 0 of byte 4020, giving 0081. Every fuse 1 is 4020 * 255 = 1025100, which is
  // A44C in 16 bits.
  testing::FuseRows fuse7(kFuseRows, std::string(kFusesPerRow, '0'));
  fuse7[0][7] = '1';

  struct Case {
    const char* name;
    std::string content;
    const char* detail;  // "" when the file is taken
    const testing::FuseRows* from = nullptr;  // the rows taken, when not `rows`
  };
  const Case cases[] = {
      {"fuse checksum, no transmission checksum", Transmission(rows, header, right) + "0000\n", ""},
      {"both checksums", Summed(summed), ""},
      {"both checksums, CR LF", Summed(Transmission(rows, "QF32160*\r\nF0*\r\n", "C" + sum + "*\r\n", "\r\n")), ""},
      {"lower-case transmission digits", lowerDigits, ""},
      {"parity bits left out of the sum", Summed(Transmission(rows, header + "N \xC1\xB0*\n", right)), ""},
      {"fuse checksum without STX", "QF32160*\n*L00000\n" + FuseLines(rows) + "*\n" + right, ""},
      {"fewer fuses than the rows", Summed(Transmission(rows, "QF32000*\n", "C" + testing::JedecFuseChecksum(first32000) + "*\n")), ""},
      {"more fuses, F1", Summed(Transmission(rows, "QF32170*\nF1*\n", "C" + testing::JedecFuseChecksum(rows, 10, true) + "*\n")), ""},
      {"more fuses, F0", Summed(Transmission(rows, "QF32170*\nF0*\n", right)), ""},
      {"every fuse 1", Summed(Transmission(ones, header, "CA44C*\n")), "", &ones},
      {"fuse 7 alone", Summed(Transmission(fuse7, header, "C0080*\n")), "", &fuse7},
      {"fuse 7 and one more fuse of 1", Summed(Transmission(fuse7, "QF32161*\nF1*\n", "C0081*\n")), "", &fuse7},

      {"wrong fuse checksum", Transmission(rows, header, wrong) + "0000\n",
       "fuse checksum: expected {wrong} (the C field), found {sum}"},
      {"wrong fuse checksum, right transmission checksum", Summed(Transmission(rows, header, wrong)),
       "fuse checksum: expected {wrong} (the C field), found {sum}"},
      {"a fuse changed after it was summed", Summed(Transmission(flipped, header, right)), "fuse checksum: expected {sum}"},
      {"the F field counts", Summed(Transmission(rows, "QF32170*\nF1*\n", right)), "fuse checksum: expected {sum}"},
      {"wrong transmission checksum", summed + wrongSum + "\n",
       "transmission checksum: expected {wrongsum} (after ETX), found {rightsum}"},
      {"a note changed after it was summed", edited, "transmission checksum: expected "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = ReadContent(c.content);
    std::string detail = c.detail;
    // Fills the placeholders in the expected detail with the values computed above.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{wrong}", Plus1(sum)},
                                     {"{sum}", sum},
                                     {"{wrongsum}", wrongSum},
                                     {"{rightsum}", testing::JedecTransmissionChecksum(summed)}}) {
      if (const size_t at = detail.find(key); at != std::string::npos) detail.replace(at, key.size(), value);
    }
    if (detail.empty()) {
      EXPECT_TRUE(o.result.ok) << o.result.detail;
      const testing::FuseRows& from = c.from != nullptr ? *c.from : rows;
      // Compares all 134 rows with the rows the file was written from.
      EXPECT_TRUE(std::equal(from.begin(), from.end(), o.map.rows.begin(), o.map.rows.end()));
      // A hash is given only for a file that was taken.
      EXPECT_NE(o.result.sha256, "");
    } else {
      EXPECT_FALSE(o.result.ok);
      EXPECT_EQ(o.result.code, kLogicFileMalformed);
      EXPECT_EQ(o.result.notice, NoticeKind::kJedecChecksum);
      EXPECT_EQ(MessageOf(o.result), "Logic: JEDEC file checksum error!");
      // The expected detail is a prefix of the reported one, so cases may give only its start.
      EXPECT_EQ(o.result.detail.rfind(detail, 0), 0u) << o.result.detail;
      EXPECT_EQ(o.result.sha256, "");
    }
  }
}

TEST(ReadFuseMap, FailureLeavesWhatWasCollected) {
  // Row 2 is one line short: rows 0 and 1 are complete, row 2 holds 180 fuses.
  std::string rows = Rows(60, "\n", 2) + Row(2).substr(0, 60) + "\n" + Row(2).substr(60, 60) + "\n" +
                     Row(2).substr(120, 60) + "\n";
  // Row 2's fourth read is "*\n", whose run ends at once, so row 2 stays at 180 fuses and the read
  // stops before row 3.
  const Outcome o = ReadContent("*L00000\n" + rows + "*\n" + Rows(60));
  ASSERT_FALSE(o.result.ok);
  EXPECT_EQ(o.map.rows[0], Row(0));
  EXPECT_EQ(o.map.rows[1], Row(1));
  EXPECT_EQ(o.map.rows[2], Row(2).substr(0, 180));
  EXPECT_EQ(o.map.rows[3], "");
}

TEST(ReadFuseMap, UnreadableFiles) {
  TempDir dir;
  const std::string fifo = dir.File("ZVLOGIC0.002");
  std::vector<testing::NotARegularFile> cases = testing::NotRegularFiles(dir.Path(), fifo);
  cases.push_back({"missing", dir.File("ZVLOGIC0.001")});
  cases.push_back({"empty path", ""});
  cases.push_back({"read error after opening", "/proc/self/mem"});
  for (const auto& c : cases) {
    FuseMap map;
    // Stale rows show that the map is reset even when the file cannot be opened.
    map.rows[0] = "stale";
    map.rows[133] = "stale";
    FuseMapReadResult r;
    // The read must come back within ReturnsInTime's limit; the fifo path is passed to it as well.
    EXPECT_TRUE(testing::ReturnsInTime([&] { r = ReadFuseMapFile(c.path, map); }, fifo)) << c.what;
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(MessageOf(r), "Logic: Cannot open JEDEC file!") << c.what;
    // Every row is empty, stale ones included: the reset comes before the open fails.
    for (const std::string& row : map.rows) EXPECT_EQ(row, "") << c.what;
  }
}

TEST(ReadFuseMap, HugeFilesFailWithTheirMessage) {
  TempDir dir;
  const std::string path = dir.File("ZVLOGIC0.001");
  struct Case {
    const char* name;
    std::function<void(std::ofstream&)> write;
    const char* message;
  };
  const Case cases[] = {
      {"tens of MB without a marker",
       [](std::ofstream& out) {
         const std::string line(200, 'N');
         // About 24 MiB of 201-byte lines with no marker anywhere.
         for (size_t n = 0; n < (24u << 20); n += line.size() + 1) out << line << '\n';
       },
       kJedecNoMarker},
      {"one endless fuse line after the marker",
       [](std::ofstream& out) {
         out << "*L00000\n";
         const std::string chunk(1 << 20, '1');
         // 24 MiB of '1' with no line end: row 0 gets four reads of 80, 320 fuses, and fails as a
         // bad row.
         for (int i = 0; i < 24; ++i) out << chunk;
       },
       kJedecBadRow},
  };
  for (const Case& c : cases) {
    {
      // The stream is closed at the end of this block, so the whole file is written before it is
      // read.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      c.write(out);
    }
    FuseMap map;
    const FuseMapReadResult r = ReadFuseMapFile(path, map);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(MessageOf(r), c.message) << c.name;
  }
}

TEST(UesBits, EightBitsPerCharacterOfTheFirstFifteen) {
  auto bitsOf = [](const std::string& s) {
    std::string out;
    for (unsigned char c : s)
      for (int b = 7; b >= 0; --b) out += ((c >> b) & 1) ? '1' : '0';
    return out;
  };
  struct Case {
    std::string text;
    std::string expected;
  };
  // Text longer than 15 characters is cut to 15, bytes above 0x7F keep their high bit, and an
  // embedded NUL counts as a character of eight zero bits rather than ending the text.
  const Case cases[] = {
      {"", std::string(120, '0')},
      {"A", "01000001" + std::string(112, '0')},
      {"K4702D8012", bitsOf("K4702D8012") + std::string(40, '0')},
      {"ABCDEFGHIJKLMNOPQ", bitsOf("ABCDEFGHIJKLMNO")},
      {"\xC1\xFF", "1100000111111111" + std::string(104, '0')},
      {std::string("A\0B", 3), "01000001" "00000000" "01000010" + std::string(96, '0')},
  };
  for (const Case& c : cases) {
    const std::string bits = UesBits(c.text);
    EXPECT_EQ(bits.size(), 120u);
    EXPECT_EQ(bits, c.expected) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace zev
