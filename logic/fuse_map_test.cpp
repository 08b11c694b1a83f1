#include "logic/fuse_map.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "tests/support/files.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::MessageOf;

constexpr const char* kJedecNoMarker = "Logic: Illegal JEDEC file format!";
constexpr const char* kJedecBadRow = "Illegal JEDEC file format!";

using testing::TempDir;

// Row i of the test maps: a pattern that differs from row to row, so a row
// read into the wrong place shows.
std::string Row(int i) {
  std::string row;
  for (size_t k = 0; k < kFusesPerRow; ++k) row += ((k * 5 + static_cast<size_t>(i)) % 7 < 3) ? '1' : '0';
  return row;
}

// The rows of a fuse file, each split into lines of `width` characters.
std::string Rows(size_t width, const char* end = "\n", int rows = kFuseRows) {
  std::string out;
  for (int i = 0; i < rows; ++i) {
    const std::string row = Row(i);
    for (size_t at = 0; at < row.size(); at += width) out += row.substr(at, width) + end;
  }
  return out;
}

const std::string kHeader = "\x02QF32160*\nQP0*\nN some note*\nG0*\nF0*\n";

struct Outcome {
  FuseMapReadResult result;
  FuseMap map;
};

Outcome ReadContent(const std::string& content) {
  TempDir dir;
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
  std::string lastRowWithoutLineEnd = kHeader + "*L00000\n" + Rows(60, "\n", kFuseRows - 1) + Row(kFuseRows - 1);
  std::string starEnds = kHeader + "*L00000\n";
  for (int i = 0; i < kFuseRows; ++i) {
    const std::string row = Row(i);
    starEnds += row.substr(0, 60) + "\n" + row.substr(60, 60) + "\n" + row.substr(120, 60) + "\n" +
                row.substr(180) + (i == kFuseRows - 1 ? "*\n" : "\n");
  }
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"four lines of 60", kHeader + "*L00000\n" + Rows(60)},
      {"one line of 240", kHeader + "*L00000\n" + Rows(240)},
      {"two lines of 120", kHeader + "*L00000\n" + Rows(120)},
      {"CR LF line ends", "QF32160*\r\n*L00000\r\n" + Rows(60, "\r\n")},
      {"fuse lines ending in '*'", kHeader + "*L00000\n" + Rows(60, "*\n")},
      {"last fuse line with '*'", starEnds},
      {"last row without line end at the end of file", lastRowWithoutLineEnd},
      {"text after the last row", kHeader + "*L00000\n" + Rows(60) + "*L32160 0101\nC1234*\n\x03" "0000\n"},
      {"marker as the second read of a long header line", std::string(80, 'x') + "*L00000\n" + Rows(60)},
      {"only the first marker counts", "*L00000\n" + Rows(60) + "*L00000\n" + Rows(60)},
  };
  for (const Case& c : cases) {
    const Outcome o = ReadContent(c.content);
    EXPECT_TRUE(o.result.ok) << c.name << ": " << MessageOf(o.result);
    EXPECT_EQ(MessageOf(o.result), "") << c.name;
    EXPECT_TRUE(o.result.markerFound) << c.name;
    EXPECT_TRUE(MapIsComplete(o.map)) << c.name;
  }
}

TEST(ReadFuseMap, RejectedFiles) {
  std::string binary;
  for (int i = 0; i < 5000; ++i) binary += static_cast<char>((i * 131 + 7) & 0xFF);
  auto withRow0 = [](const std::string& firstLine) {
    return "*L00000\n" + firstLine + Rows(60).substr(61);  // the rest of row 0 and every other row
  };
  struct Case {
    const char* name;
    std::string content;
    const char* message;
    bool markerFound;
  };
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

TEST(ReadFuseMap, FailureLeavesWhatWasCollected) {
  // Row 2 is one line short: rows 0 and 1 are complete, row 2 holds 180 fuses.
  std::string rows = Rows(60, "\n", 2) + Row(2).substr(0, 60) + "\n" + Row(2).substr(60, 60) + "\n" +
                     Row(2).substr(120, 60) + "\n";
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
    map.rows[0] = "stale";
    map.rows[133] = "stale";
    FuseMapReadResult r;
    EXPECT_TRUE(testing::ReturnsInTime([&] { r = ReadFuseMapFile(c.path, map); }, fifo)) << c.what;
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(MessageOf(r), "Logic: Cannot open JEDEC file!") << c.what;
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
         for (size_t n = 0; n < (24u << 20); n += line.size() + 1) out << line << '\n';
       },
       kJedecNoMarker},
      {"one endless fuse line after the marker",
       [](std::ofstream& out) {
         out << "*L00000\n";
         const std::string chunk(1 << 20, '1');
         for (int i = 0; i < 24; ++i) out << chunk;
       },
       kJedecBadRow},
  };
  for (const Case& c : cases) {
    {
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
