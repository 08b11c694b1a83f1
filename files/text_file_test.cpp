/*
 * Tests TextFile in five ways. A table of file contents and limits is compared with the expected
 * text and position of each read. Size and Rewind are checked on a CR LF file. Paths that are not
 * readable regular files must be refused without blocking. A read error must differ from the end
 * of the file. ContentSha256 must name the bytes of the file as it was opened, however far it was
 * read and even after another file took its name.
 */
#include "files/text_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::TempDir;

// One kLine read: the text returned and Position() right after it.
struct Piece {
  std::string text;
  uint64_t position;  // after the read
};

// Collects reads until the first kEnd or kError. A file that fails to open therefore gives no
// pieces, the same as an empty file.
std::vector<Piece> ReadAll(const std::string& path, size_t limit) {
  TextFile file;
  std::vector<Piece> pieces;
  if (!file.Open(path)) return pieces;
  std::string line;
  while (file.ReadLine(line, limit) == TextFile::Read::kLine) pieces.push_back({line, file.Position()});
  return pieces;
}

TEST(TextFile, ReadsLikeTextMode) {
  struct Case {
    const char* name;
    std::string content;
    size_t limit;
    std::vector<Piece> expected;
  };
  // In the NUL case, "ab\0cd\n" is a single read: its text stops at "ab" but the position reaches
  // 6. In "ab\r\nc" with limit 3, the first read stops after "ab" and the next read still folds
  // the CR LF into "\n" at position 4.
  const Case cases[] = {
      {"LF lines", "ab\ncd\n", 256, {{"ab\n", 3}, {"cd\n", 6}}},
      {"CR LF is one line end but two bytes", "ab\r\ncd\r\n", 256, {{"ab\n", 4}, {"cd\n", 8}}},
      {"lone CR stays a character", "a\rb\n\r", 256, {{"a\rb\n", 4}, {"\r", 5}}},
      {"last line without line end", "ab\ncd", 256, {{"ab\n", 3}, {"cd", 5}}},
      {"long line in pieces of limit - 1", "abcdefg\n", 4, {{"abc", 3}, {"def", 6}, {"g\n", 8}}},
      {"line end alone after a full read", "abc\r\n", 4, {{"abc", 3}, {"\n", 5}}},
      {"CR LF split by the limit still folds", "ab\r\nc", 3, {{"ab", 2}, {"\n", 4}, {"c", 5}}},
      {"text stops at a NUL, position does not", std::string("ab\0cd\nef\n", 9), 256, {{"ab", 6}, {"ef\n", 9}}},
      {"blank lines are reads", "\n\r\n", 256, {{"\n", 1}, {"\n", 3}}},
      {"empty file", "", 256, {}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Binary mode writes CR LF unchanged on every platform, so the bytes on disk are exactly the
    // case's content.
    std::ofstream(dir.File("f"), std::ios::binary) << c.content;
    const std::vector<Piece> got = ReadAll(dir.File("f"), c.limit);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.expected[i].text) << c.name << " read " << i;
      EXPECT_EQ(got[i].position, c.expected[i].position) << c.name << " read " << i;
    }
  }
}

TEST(TextFile, SizeAndRewind) {
  TempDir dir;
  std::ofstream(dir.File("f"), std::ios::binary) << "S1\r\nS2\r\n";
  TextFile file;
  ASSERT_TRUE(file.Open(dir.File("f")));
  // Size counts both CR bytes: 8 bytes for two lines of text 2 characters long.
  EXPECT_EQ(file.Size(), 8u);
  std::string line;
  while (file.ReadLine(line, 256) == TextFile::Read::kLine) {
  }
  // After the loop has met the end, further reads keep returning kEnd.
  EXPECT_EQ(file.ReadLine(line, 256), TextFile::Read::kEnd);
  ASSERT_TRUE(file.Rewind());
  EXPECT_EQ(file.Position(), 0u);
  ASSERT_EQ(file.ReadLine(line, 256), TextFile::Read::kLine);
  EXPECT_EQ(line, "S1\n");
}

TEST(TextFile, RefusesWhatIsNotAReadableFile) {
  TempDir dir;
  std::vector<testing::NotARegularFile> cases = testing::NotRegularFiles(dir.Path(), dir.File("fifo"));
  cases.push_back({"an empty path", ""});
  cases.push_back({"a missing file", dir.File("missing")});
  for (const auto& c : cases) {
    TextFile file;
    bool opened = true;
    // A FIFO opened for reading can wait for a writer, so Open is checked to return in time as
    // well as to fail.
    EXPECT_TRUE(testing::ReturnsInTime([&] { opened = file.Open(c.path); }, dir.File("fifo"))) << c.what;
    EXPECT_FALSE(opened) << c.what;
    EXPECT_FALSE(file.IsOpen()) << c.what;
    // The line is filled beforehand to show that ReadLine empties it even when nothing is open.
    std::string line = "stale";
    EXPECT_EQ(file.ReadLine(line, 256), TextFile::Read::kError) << c.what;
    EXPECT_EQ(line, "") << c.what;
  }
}

TEST(TextFile, ReadErrorIsNotEndOfFile) {
  // A regular file that opens but cannot be read from its start.
  TextFile file;
  ASSERT_TRUE(file.Open("/proc/self/mem"));
  std::string line;
  EXPECT_EQ(file.ReadLine(line, 256), TextFile::Read::kError);
}

// The hash names the bytes this open read, whether the reader stopped early,
// read to the end or had the name on disk given to another file meanwhile.
TEST(TextFile, ContentSha256IsOfTheFileAsOpened) {
  TempDir dir;
  const std::string path = dir.File("image.txt");
  std::string content;
  // Larger than one buffer of reading, so that both the consumed and the
  // unread part count.
  for (int i = 0; i < 20000; ++i) content += "S1130000" + std::to_string(i) + "\r\n";
  testing::WriteFile(path, content);
  const std::string expected = Sha256Hex(content);
  // With 0, every byte is hashed unread. With 1 and 15000, consumed bytes mix with unread ones.
  // 1000000 is more than the 20000 lines, so the loop stops at kEnd with everything consumed.
  for (int linesRead : {0, 1, 15000, 1000000}) {
    SCOPED_TRACE(linesRead);
    TextFile file;
    ASSERT_TRUE(file.Open(path));
    std::string line;
    for (int i = 0; i < linesRead && file.ReadLine(line, 256) == TextFile::Read::kLine; ++i) {
    }
#ifndef _WIN32
    // Replaced on disk the way editors and copies do it: a new file takes the name.
    testing::WriteFile(path + ".new", "another file\n");
    // Renaming over the path gives the name to a new file while this open still reads the old one.
    // The step is only taken outside Windows.
    ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
#endif
    EXPECT_EQ(file.ContentSha256(), expected);
    // ContentSha256 has read to the end, so the next read finds it.
    EXPECT_EQ(file.ReadLine(line, 256), TextFile::Read::kEnd);
    // Writes the original content back under the name for the next round, since the rename
    // replaced it.
    testing::WriteFile(path, content);
  }
  TextFile closed;
  // A TextFile that was never opened gives an empty digest.
  EXPECT_EQ(closed.ContentSha256(), "");
}

}  // namespace
}  // namespace zev
