#include "files/replacement_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "text/utf8_path.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::TempDir;

std::string Content(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(PathFromUtf8(dir))) {
    names.push_back(Utf8FromPath(e.path().filename()));
  }
  return names;
}

// Backups go where the technician says, in whatever letters the folder has.
TEST(ReplacementFile, ANameOutsideAsciiIsWrittenWhole) {
  TempDir dir;
  const std::string path = dir.File("Sicherung f\xC3\xBCr J\xC3\xBCrgen \xCE\xA9.s19");
  ReplacementFile file;
  ASSERT_TRUE(file.Open(path)) << file.Error();
  ASSERT_TRUE(file.Write("S0", 2));
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_EQ(Content(path), "S0");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"Sicherung f\xC3\xBCr J\xC3\xBCrgen \xCE\xA9.s19"});
}

TEST(ReplacementFile, TheNameShowsTheOldFileUntilTheNewOneIsComplete) {
  TempDir dir;
  const std::string path = dir.File("out.s19");
  testing::WriteFile(path, "old");
  ::chmod(path.c_str(), 0640);

  ReplacementFile file;
  ASSERT_TRUE(file.Open(path)) << file.Error();
  ASSERT_TRUE(file.Write("new ", 4));
  ASSERT_TRUE(file.Write("content", 7));
  EXPECT_EQ(Content(path), "old");
  EXPECT_EQ(Names(dir.Path()).size(), 2u);
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_EQ(Content(path), "new content");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.s19"});
#ifndef _WIN32  // Windows files have no such mode
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // a replaced file keeps its mode
#endif

  // Given up, or gone out of scope: the old file stays and nothing is left beside it.
  ASSERT_TRUE(file.Open(path));
  ASSERT_TRUE(file.Write("x", 1));
  file.Abandon();
  {
    ReplacementFile forgotten;
    ASSERT_TRUE(forgotten.Open(path));
    ASSERT_TRUE(forgotten.Write("y", 1));
  }
  EXPECT_EQ(Content(path), "new content");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.s19"});
}

// A rename that fails must leave the name as it was and take the temporary
// file away: here the name has become a folder while the file was written.
TEST(ReplacementFile, ARenameThatFailsLeavesOnlyWhatWasThere) {
  TempDir dir;
  ReplacementFile file;
  const std::string path = dir.File("out.s19");
  ASSERT_TRUE(file.Open(path)) << file.Error();
  const std::string temporary = file.TemporaryPath();
  ASSERT_TRUE(file.Write("new", 3));
  testing::WriteFile(dir.File("out.s19/kept"), "kept");

  EXPECT_FALSE(file.Commit());
  const std::string prefix = "cannot rename " + temporary + " to " + path + ": ";
  EXPECT_EQ(file.Error().rfind(prefix, 0), 0u) << file.Error();
  EXPECT_GT(file.Error().size(), prefix.size()) << "no reason given";
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.TemporaryPath().empty());
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.s19"});
  EXPECT_EQ(Content(dir.File("out.s19/kept")), "kept");
}

#ifndef _WIN32  // named pipes of that kind are POSIX's
// A rename would put the new file where the pipe was, and a reader waiting
// on it would never hear of it.
TEST(ReplacementFile, ANamedPipeIsNotReplaced) {
  TempDir dir;
  ASSERT_TRUE(testing::MakeFifo(dir.File("fifo")));
  std::filesystem::create_symlink(dir.File("fifo"), dir.File("link"));
  for (const std::string& path : {dir.File("fifo"), dir.File("link")}) {
    ReplacementFile file;
    EXPECT_FALSE(file.Open(path)) << path;
    EXPECT_EQ(file.Error(), path + " is not a regular file");
    EXPECT_FALSE(file.IsOpen());
  }
  EXPECT_TRUE(std::filesystem::is_fifo(dir.File("fifo")));
  EXPECT_EQ(Names(dir.Path()).size(), 2u) << "nothing was left beside them";
}
#endif

TEST(ReplacementFile, SaysWhyItCannotBeMade) {
  TempDir dir;
  ReplacementFile file;
  // A folder name outside ASCII comes back in the message as it was given.
  EXPECT_FALSE(file.Open(dir.File("m\xC3\xBCssing/out.s19")));
  EXPECT_EQ(file.Error().rfind("cannot create a file in " + dir.File("m\xC3\xBCssing") + ": ", 0), 0u) << file.Error();
  EXPECT_FALSE(file.Open(dir.Path()));
  EXPECT_EQ(file.Error(), dir.Path() + " is a directory");
  EXPECT_FALSE(file.Open(""));
  EXPECT_FALSE(file.Commit());
  EXPECT_TRUE(Names(dir.Path()).empty());
}

// A run asks before it starts whether its record could be written at the
// end; the question must not leave a file behind, and must answer as the
// write would.
TEST(ReplacementFile, WhetherItCouldBeMadeIsToldWithoutLeavingAFile) {
  TempDir dir;
  testing::WriteFile(dir.File("earlier.json"), "earlier");
  std::filesystem::create_directory(PathFromUtf8(dir.File("a folder")));
  struct Case {
    const char* what;
    std::string path;
    std::string why;  // its start; "" when it could be made
  };
  const Case cases[] = {
      {"a new file", dir.File("run.json"), ""},
      {"a file replaced", dir.File("earlier.json"), ""},
      {"a folder", dir.File("a folder"), dir.File("a folder") + " is a directory"},
      {"a missing folder", dir.File("missing/run.json"), "cannot create a file in " + dir.File("missing") + ": "},
      {"no name", "", "no file name given"},
  };
  for (const Case& c : cases) {
    const std::string why = ReplacementFile::WhyNotReplaceable(c.path);
    if (c.why.empty()) {
      EXPECT_EQ(why, "") << c.what;
    } else {
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << c.what << ": " << why;
    }
  }
  std::vector<std::string> names = Names(dir.Path());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a folder", "earlier.json"})) << "nothing was made or left";
  EXPECT_EQ(Content(dir.File("earlier.json")), "earlier");
}

}  // namespace
}  // namespace zev
