/*
 * GoogleTest cases for the configuration-file reader. Table tests pin the boundaries of
 * ReadConfigLine, ReadConfigToken and the '$' rule of RegisterFilePath. GatherTest writes small
 * register files into a temporary directory and feeds configuration text, padded with 0xFF, to
 * GatherRegisterFiles, comparing marker bytes and contents. PrepareTest writes board.cfg files and
 * checks PrepareConfigurationImages for its result code, size limits, problem text, closed
 * descriptors (Linux only), and buffers that keep their size under random input.
 */
#include "setup/config_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/sim_process.h"
#include "tests/support/files.h"

namespace zev {
namespace {

using testing::WriteFile;

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The configuration buffer as the scan sees it: the text, then 0xFF.
Bytes Buffer(const std::string& text) {
  // The bytes after the text stay 0xFF, so a scan sees the end of the text as a high byte, as it
  // would in the full 65536-byte buffer.
  Bytes b(kImageBufferSize, 0xFF);
  std::copy(text.begin(), text.end(), b.begin());
  return b;
}

// Each case gives a start position and expects the copied line and the stopping position. For
// example, "  \t\r\n x" from 0 passes over spaces, tab, CR and LF as leading bytes, yields "x" and
// stops at 7, the end. A text starting with 0xEF yields "" at 0, because a high byte ends the line
// without being consumed, so the caller must step over it. Zero bytes inside a line are kept, and
// a start beyond the text gives its size.
TEST(ReadConfigLine, Table) {
  struct Case {
    std::string text;
    size_t start;
    std::string line;
    size_t end;
  };
  const Case cases[] = {
      {"abc\r\ndef", 0, "abc", 3},
      {"abc\r\ndef", 3, "def", 8},
      {"  \t\r\n x", 0, "x", 7},
      {"a\tb", 0, "a b", 3},
      {std::string("\0\0ab\0cd\n", 8), 0, std::string("ab\0cd", 5), 7},
      {"ab\x80" "cd", 0, "ab", 2},
      {"\xEF\xBB\xBF[REGS]", 0, "", 0},
      {"ab\xFF", 0, "ab", 2},
      {"   ", 0, "", 3},
      {"", 0, "", 0},
      {"ab", 9, "", 2},
  };
  for (const Case& c : cases) {
    // Preset to "old" so that each case also proves the line is replaced rather than appended to.
    std::string line = "old";
    Bytes text = ToBytes(c.text);
    size_t end = ReadConfigLine(text, c.start, line);
    EXPECT_EQ(line, c.line) << ::testing::PrintToString(c.text);
    EXPECT_EQ(end, c.end) << ::testing::PrintToString(c.text);
  }
}

// For 300 'x' and a newline, the first call stops at the 256-character limit (end 256). The second
// call resumes there, takes the remaining 44 and stops at the newline at 300.
TEST(ReadConfigLine, LongLineComesInPiecesOf256) {
  std::string text = std::string(300, 'x') + "\n";
  std::string line;
  size_t end = ReadConfigLine(ToBytes(text), 0, line);
  EXPECT_EQ(line, std::string(256, 'x'));
  EXPECT_EQ(end, 256u);
  end = ReadConfigLine(ToBytes(text), end, line);
  EXPECT_EQ(line, std::string(44, 'x'));
  EXPECT_EQ(end, 300u);
}

// Cases for the token scan. A quoted name keeps spaces and ';' and resumes after the closing quote
// ("regs b;1.def" gives next 14), while an unquoted one stops at ';' without consuming it. So
// "a;b" from 1 gives an empty token with next unchanged at 1, and a looping caller must treat that
// as no progress. A zero byte ends the line, and a start beyond the line returns the start.
TEST(ReadConfigToken, Table) {
  struct Case {
    std::string line;
    size_t start;
    std::string token;
    size_t next;
  };
  const Case cases[] = {
      {"FILE x.def", 0, "FILE", 4},
      {"FILE x.def", 4, "x.def", 10},
      {"   FILE", 0, "FILE", 7},
      {"[REGS] ;c", 0, "[REGS]", 6},
      {"[REGS];c", 0, "[REGS]", 6},
      {"a;b", 1, "", 1},
      {"; FILE", 0, "", 0},
      {"\"regs b;1.def\" rest", 0, "regs b;1.def", 14},
      {"\"unterminated name", 0, "unterminated name", 18},
      {"\"\"", 0, "", 2},
      {std::string("ab\0cd", 5), 0, "ab", 2},
      {"", 0, "", 0},
      {"x", 5, "", 5},
  };
  for (const Case& c : cases) {
    std::string token = "old";
    size_t next = ReadConfigToken(c.line, c.start, token);
    EXPECT_EQ(token, c.token) << ::testing::PrintToString(c.line);
    EXPECT_EQ(next, c.next) << ::testing::PrintToString(c.line);
  }
}

// The token has 258 characters, plain or quoted. Only 255 are kept, yet the returned position is
// past the whole token (and its closing quote), so the following read gives "next".
TEST(ReadConfigToken, KeepsAt255AndPassesOverTheRest) {
  for (const std::string& prefix : {std::string(), std::string("\"")}) {
    std::string line = prefix + std::string(255, 'a') + "bbb" + prefix + " next";
    std::string token;
    size_t next = ReadConfigToken(line, 0, token);
    EXPECT_EQ(token, std::string(255, 'a'));
    ReadConfigToken(line, next, token);
    EXPECT_EQ(token, "next");
  }
}

// A leading '$' is replaced by the configuration file's directory up to and including the last
// separator of either kind. So "a/b\\c.cfg" keeps "a/b\\", and "$" alone gives "dir/". A '$'
// elsewhere in the name is kept as it stands.
TEST(RegisterFilePath, Table) {
  struct Case {
    const char* config;
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"C:\\cfg\\board.cfg", "$regs_a.def", "C:\\cfg\\regs_a.def"},
      {"C:\\cfg\\board.cfg", "C:\\defs\\regs b.def", "C:\\defs\\regs b.def"},
      {"/etc/zev/board.cfg", "$regs.def", "/etc/zev/regs.def"},
      {"a/b\\c.cfg", "$r.def", "a/b\\r.def"},
      {"a\\b/c.cfg", "$r.def", "a\\b/r.def"},
      {"board.cfg", "$regs.def", "regs.def"},
      {"/board.cfg", "$regs.def", "regs.def"},
      {"dir/board.cfg", "$", "dir/"},
      {"dir/board.cfg", "regs$.def", "regs$.def"},
      {"dir/board.cfg", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RegisterFilePath(c.config, c.name), c.path) << c.config << " + " << c.name;
  }
}

class GatherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(dir.File("a.def"), "AAAA");
    WriteFile(dir.File("b.def"), "bb");
    WriteFile(dir.File("empty.def"), "");
    WriteFile(dir.File("name with; space.def"), "Q");
    WriteFile(dir.File(kLongName), "L");
  }
  // Exists, but the path to it is longer than 255 characters.
  const std::string kLongName = std::string(249, 'n');
  // Resets `out` to 65536 bytes of 0xFF on every call so no case sees bytes from the one before.
  // The configuration path need not exist; it only supplies the directory for '$' names.
  int Gather(const std::string& text) {
    out.assign(kImageBufferSize, 0xFF);
    Bytes buffer = Buffer(text);
    return GatherRegisterFiles(buffer, dir.File("board.cfg"), out);
  }
  // A result of zero or below, such as an error code, gives an empty image, so a refused case
  // compares equal to {}.
  Bytes Image(int m) const { return Bytes(out.begin(), out.begin() + (m > 0 ? m : 0)); }

  testing::TempDir dir;
  Bytes out;
};

// The expected markers show the index rule: 0x80 plus the index modulo 64. So #3 gives 0x83, #64
// wraps to 0x80, #-1 gives 0xBF, and a missing number gives 0x80. Section header and FILE key must
// match in upper case, and the header must stand as its own token. A later section ends [REGS]. A
// line longer than 256 characters is split, and its remainder is scanned as a fresh line, so the
// FILE there counts.
TEST_F(GatherTest, SectionAndLineRules) {
  const std::string a = dir.File("a.def");
  struct Case {
    const char* what;
    std::string text;
    Bytes image;
  };
  const Case cases[] = {
      {"no REGS section", "[NET]\nFILE " + a + "\n", {}},
      {"REGS without FILE lines", "[REGS]\n; nothing\nPORT 3\n", {}},
      {"plain FILE line", "[REGS]\nFILE " + a + "\n", {0x80, 'A', 'A', 'A', 'A'}},
      {"$-relative name", "[REGS]\nFILE $b.def\n", {0x80, 'b', 'b'}},
      {"index", "[REGS]\n#3 FILE $b.def\n", {0x83, 'b', 'b'}},
      {"index 64 wraps", "[REGS]\n#64 FILE $b.def\n", {0x80, 'b', 'b'}},
      {"index -1", "[REGS]\n#-1 FILE $b.def\n", {0xBF, 'b', 'b'}},
      {"index +5", "[REGS]\n#+5 FILE $b.def\n", {0x85, 'b', 'b'}},
      {"index without digits", "[REGS]\n#A FILE $b.def\n", {0x80, 'b', 'b'}},
      {"index beyond int", "[REGS]\n#99999999999999999999 FILE $b.def\n", {0xBF, 'b', 'b'}},
      {"lower-case header", "[regs]\nFILE $b.def\n", {}},
      {"lower-case key", "[REGS]\nfile $b.def\n", {}},
      {"header with comment", "[REGS] ; registers\nFILE $b.def\n", {0x80, 'b', 'b'}},
      {"header glued to text", "[REGS]x\nFILE $b.def\n", {}},
      {"later section closes REGS", "[REGS]\nFILE $b.def\n[NET]\nFILE $a.def\n", {0x80, 'b', 'b'}},
      {"commented FILE line", "[REGS]\n;FILE $a.def\nFILE $b.def ; the b file\n", {0x80, 'b', 'b'}},
      {"quoted name with space and ;", "[REGS]\nFILE \"$name with; space.def\"\n", {0x80, 'Q'}},
      {"empty file", "[REGS]\nFILE $empty.def\n", {0x80}},
      {"same file twice", "[REGS]\nFILE $b.def\n#1 FILE $b.def\n", {0x80, 'b', 'b', 0x81, 'b', 'b'}},
      {"tabs and indentation", "[REGS]\n\t  #2\tFILE\t$b.def\n", {0x82, 'b', 'b'}},
      {"no line end at the end", "[REGS]\r\nFILE $b.def", {0x80, 'b', 'b'}},
      {"byte-order mark and accents skipped", "\xEF\xBB\xBF[REGS]\n; caf\xC3\xA9\nFILE $b.def\n", {0x80, 'b', 'b'}},
      {"0xFF ends the text", "[REGS]\nFILE $b.def\n\xFF\nFILE $a.def\n", {0x80, 'b', 'b'}},
      {"rest of a long line read as a line", "[REGS]\n" + std::string(256, 'x') + "FILE $b.def\n", {0x80, 'b', 'b'}},
  };
  // Both the bytes placed and the returned count are compared, so a result longer than the image
  // would also fail.
  for (const Case& c : cases) {
    int m = Gather(c.text);
    EXPECT_EQ(Image(m), c.image) << c.what;
    EXPECT_EQ(m, static_cast<int>(c.image.size())) << c.what;
  }
}

// CRLF or LF, with or without a final line end, must all give the same 8-byte image. This shows
// the [NET] lines before [REGS] add nothing.
TEST_F(GatherTest, LineEndsGiveTheSameImage) {
  const std::vector<std::string> lines = {"[NET]", "IP 1", "[REGS]", "FILE $a.def", "#1 FILE $b.def"};
  std::vector<Bytes> images;
  for (const char* end : {"\r\n", "\n"}) {
    for (bool finalEnd : {true, false}) {
      std::string text;
      for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size() || finalEnd) text += end;
      }
      int m = Gather(text);
      ASSERT_GT(m, 0);
      images.push_back(Image(m));
    }
  }
  Bytes expected = {0x80, 'A', 'A', 'A', 'A', 0x81, 'b', 'b'};
  for (const Bytes& image : images) EXPECT_EQ(image, expected);
}

// Each bad line follows a good FILE line. A refusal therefore still returns kBadRegisterFile after
// part of the image was placed, never a partial count. An empty name, "$" alone (the directory), a
// directory path and a path over 255 characters are all refused like a missing file.
TEST_F(GatherTest, UnreadableRegisterFilesAreRefused) {
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"missing file", "FILE $missing.def"},
      {"no name", "FILE"},
      {"no name after comment", "FILE ;$a.def"},
      {"$ alone (the directory)", "FILE $"},
      {"empty quoted name", "FILE \"\""},
      {"path longer than 255", "FILE $" + kLongName},
      {"a directory", "FILE " + dir.Path()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Gather("[REGS]\nFILE $a.def\n" + c.line + "\n"), kBadRegisterFile) << c.what;
  }
}

// For every path testing::NotRegularFiles supplies, ReturnsInTime requires the gather to come back
// rather than wait on the path.
TEST_F(GatherTest, RegisterFilesThatAreNoRegularFilesAreRefusedAtOnce) {
  const std::string fifo = dir.File("pipe.def");
  for (const auto& c : testing::NotRegularFiles(dir.Path(), fifo)) {
    int m = 0;
    EXPECT_TRUE(testing::ReturnsInTime([&] { m = Gather("[REGS]\nFILE $a.def\nFILE \"" + c.path + "\"\n"); }, fifo))
        << c.what;
    EXPECT_EQ(m, kBadRegisterFile) << c.what;
  }
}

// The first case needs 1 + 40000 + 1 + 30000 = 70002 bytes. The gather stops when the buffer is
// full and returns 65536, with the second marker at 40001 and the last byte taken from big2.def.
TEST_F(GatherTest, ImageThatFillsTheBufferIsReported) {
  WriteFile(dir.File("big1.def"), Bytes(40000, 0x11));
  WriteFile(dir.File("big2.def"), Bytes(30000, 0x22));
  EXPECT_EQ(Gather("[REGS]\nFILE $big1.def\nFILE $big2.def\n"), static_cast<int>(kImageBufferSize));
  EXPECT_EQ(out[40001], 0x80);  // the second marker, right behind the first file
  EXPECT_EQ(out.back(), 0x22);

  // Two markers and 65533 bytes of contents: one byte short of full.
  WriteFile(dir.File("big2.def"), Bytes(65533 - 40000, 0x22));
  EXPECT_EQ(Gather("[REGS]\nFILE $big1.def\nFILE $big2.def\n"), 65535);
  // A third entry's marker alone fills the buffer.
  EXPECT_EQ(Gather("[REGS]\nFILE $big1.def\nFILE $big2.def\nFILE $empty.def\n"), static_cast<int>(kImageBufferSize));
}

class PrepareTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  ConfigurationImages images;
};

// The configuration image must hold the CRLF text unchanged, with 0xFF right after it. The quoted
// name with index 3 gives marker 0x83 followed by 'R'.
TEST_F(PrepareTest, ReadsTheConfigurationByteForByte) {
  std::string text = "[NET]\r\nIP 10.0.0.2\r\n[REGS]\r\n#3 FILE \"$r a.def\"\r\n";
  WriteFile(dir.File("r a.def"), "R");
  WriteFile(dir.File("board.cfg"), text);
  ASSERT_EQ(PrepareConfigurationImages(dir.File("board.cfg"), images), kOk);
  EXPECT_EQ(images.configLength, text.size());
  EXPECT_EQ(Bytes(images.config.begin(), images.config.begin() + text.size()), ToBytes(text));
  EXPECT_EQ(images.config[text.size()], 0xFF);
  EXPECT_EQ(images.registerLength, 2u);
  EXPECT_EQ(images.registers[0], 0x83);
  EXPECT_EQ(images.registers[1], 'R');
}

// The limit lies between 65535 bytes (accepted) and 65536 (refused). An empty file is accepted,
// and a refusal leaves configLength at 0.
TEST_F(PrepareTest, ConfigurationSizeLimits) {
  struct Case {
    size_t size;
    ResultCode result;
  };
  const Case cases[] = {{0, kOk}, {1, kOk}, {65535, kOk}, {65536, kBadConfigFile}, {200000, kBadConfigFile}};
  for (const Case& c : cases) {
    WriteFile(dir.File("board.cfg"), Bytes(c.size, ';'));
    EXPECT_EQ(PrepareConfigurationImages(dir.File("board.cfg"), images), c.result) << c.size;
    EXPECT_EQ(images.configLength, c.result == kOk ? c.size : 0u) << c.size;
  }
}

// Special files, an empty path and a missing path must each end quickly with kBadConfigFile and
// configLength 0.
TEST_F(PrepareTest, UnreadableConfigurationIsRefused) {
  const std::string fifo = dir.File("board.cfg");
  std::vector<testing::NotARegularFile> cases = testing::NotRegularFiles(dir.Path(), fifo);
  cases.push_back({"an empty path", ""});
  cases.push_back({"a missing file", dir.File("missing.cfg")});
  for (const auto& c : cases) {
    ResultCode r = kOk;
    EXPECT_TRUE(testing::ReturnsInTime([&] { r = PrepareConfigurationImages(c.path, images); }, fifo)) << c.what;
    EXPECT_EQ(r, kBadConfigFile) << c.what;
    EXPECT_EQ(images.configLength, 0u) << c.what;
  }
}

// The 70000-byte text is too large, yet its missing register file is still reported. The register
// files are gathered from the text even when the configuration is refused for size.
TEST_F(PrepareTest, RegisterFailureWinsOverAnOversizedConfiguration) {
  std::string text = "[REGS]\nFILE $missing.def\n";
  text.resize(70000, ';');
  WriteFile(dir.File("board.cfg"), text);
  EXPECT_EQ(PrepareConfigurationImages(dir.File("board.cfg"), images), kBadRegisterFile);
}

// The cases share one `images` object and run in order, so each exact match also shows that
// `problem` is replaced, not appended to, and is empty after the first success. The long name is
// one 250-character token whose path with the directory exceeds 255. Two copies of big.def need 2
// × 40001 = 80002 bytes.
TEST_F(PrepareTest, ARefusalNamesTheFileAndTheCause) {
  const std::string cfg = dir.File("board.cfg");
  const std::string longName = "$" + std::string(245, 'n') + ".def";  // one token, a path too long
  WriteFile(dir.File("r.def"), "R");
  WriteFile(dir.File("big.def"), Bytes(40000, 1));
  std::filesystem::create_directory(dir.File("folder.cfg"));
  struct Case {
    const char* what;
    std::string path;
    std::string text;  // written to `path` unless empty
    ResultCode result;
    std::string problem;
  };
  const Case cases[] = {
      {"good", cfg, "[REGS]\nFILE $r.def\n", kOk, ""},
      {"missing configuration", dir.File("missing.cfg"), "", kBadConfigFile,
       "cannot read the configuration file " + dir.File("missing.cfg") + ": " + std::strerror(ENOENT)},
      {"configuration is a directory", dir.File("folder.cfg"), "", kBadConfigFile,
       "cannot read the configuration file " + dir.File("folder.cfg") + ": not a regular file"},
      {"configuration too large", cfg, std::string(65536, ';'), kBadConfigFile,
       "the configuration file " + cfg + " has 65536 bytes or more (the box takes less)"},
      {"missing register file", cfg, "[REGS]\nFILE $r.def\nFILE $missing.def\n", kBadRegisterFile,
       "cannot read the register file " + dir.File("missing.def") + " (FILE $missing.def in " + cfg +
           "): " + std::strerror(ENOENT)},
      {"register path too long", cfg, "[REGS]\nFILE " + longName + "\n", kBadRegisterFile,
       "the register file path " + dir.File(longName.substr(1)) + " (FILE " + longName + " in " + cfg +
           ") is longer than 255 characters"},
      {"register files too large", cfg, "[REGS]\nFILE $big.def\nFILE $big.def\n", kBadRegisterFile,
       "the register files named in " + cfg + " make 65536 bytes or more (the box takes less)"},
  };
  for (const Case& c : cases) {
    if (!c.text.empty()) WriteFile(c.path, c.text);
    EXPECT_EQ(PrepareConfigurationImages(c.path, images), c.result) << c.what;
    EXPECT_EQ(images.problem, c.problem) << c.what;
  }
}

#ifdef __linux__
// Counts the entries of /proc/self/fd. The iterator's own descriptor is included in both counts,
// so comparing two counts cancels it.
size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// The four texts end in success, a missing register file, a register image that overflows, and an
// oversized configuration. The descriptor count after each must equal the count before.
TEST_F(PrepareTest, FilesAreClosedOnEveryPath) {
  WriteFile(dir.File("r.def"), "R");
  WriteFile(dir.File("big.def"), Bytes(70000, 1));
  const std::string texts[] = {
      "[REGS]\nFILE $r.def\nFILE $r.def\n",
      "[REGS]\nFILE $r.def\nFILE $missing.def\n",
      "[REGS]\nFILE $r.def\nFILE $big.def\n",
      "[REGS]\nFILE $r.def\n" + std::string(70000, ';'),
  };
  for (const std::string& text : texts) {
    WriteFile(dir.File("board.cfg"), text);
    size_t before = OpenDescriptors();
    PrepareConfigurationImages(dir.File("board.cfg"), images);
    EXPECT_EQ(OpenDescriptors(), before) << text.substr(0, 40);
  }
}
#endif

// A fixed seed makes the 20 random texts (0 to 69999 bytes) repeatable. Further texts add one of
// high bytes 0x80..0xFE only, and two with long unterminated tokens and quotes. Only the result
// code and the unchanged buffer sizes are checked.
TEST_F(PrepareTest, HostileConfigurationTextsStayInsideTheBuffers) {
  std::mt19937 random(12345);
  std::vector<Bytes> texts;
  for (int i = 0; i < 20; ++i) {
    Bytes b(random() % 70000);
    for (uint8_t& x : b) x = static_cast<uint8_t>(random());
    texts.push_back(b);
  }
  Bytes high(60000);
  for (size_t i = 0; i < high.size(); ++i) high[i] = static_cast<uint8_t>(0x80 + i % 0x7F);
  texts.push_back(high);
  texts.push_back(ToBytes("[REGS]\n" + std::string(5000, 'F') + "\n\"" + std::string(3000, 'q')));
  texts.push_back(ToBytes("[REGS]\n#" + std::string(1000, '9') + " FILE \"" + std::string(1000, 'p')));
  for (const Bytes& text : texts) {
    WriteFile(dir.File("board.cfg"), text);
    ResultCode r = PrepareConfigurationImages(dir.File("board.cfg"), images);
    EXPECT_TRUE(r == kOk || r == kBadConfigFile || r == kBadRegisterFile) << r;
    EXPECT_EQ(images.config.size(), kImageBufferSize);
    EXPECT_EQ(images.registers.size(), kImageBufferSize);
  }
}

}  // namespace
}  // namespace zev
