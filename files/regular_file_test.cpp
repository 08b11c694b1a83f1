/*
 * Tests RegularFile on real files in a temporary directory. It reads in chunks to the end,
 * rewinds, and also reads through a symbolic link when one can be made. Each refused path is
 * checked for a prompt return, the Error text and the Refusal kind.
 */
#include "files/regular_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::TempDir;

TEST(RegularFile, ReadsFillTheBufferUntilTheEnd) {
  TempDir dir;
  testing::WriteFile(dir.File("f"), "abcdefg");
  std::vector<std::string> paths = {dir.File("f")};
  // Windows lets only privileged users make symbolic links.
  std::error_code ec;
  std::filesystem::create_symlink(dir.File("f"), dir.File("link"), ec);
  // Where the link cannot be created, only the plain file is tested; that is not a failure.
  if (!ec) paths.push_back(dir.File("link"));
  for (const std::string& path : paths) {
    RegularFile file;
    ASSERT_TRUE(file.Open(path)) << path;
    EXPECT_EQ(file.Size(), 7u);
    char buf[5] = {};
    // The file holds 7 bytes and the buffer takes 5: reads give 5, then the remaining 2, then 0 at
    // the end.
    EXPECT_EQ(file.Read(buf, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "abcde");
    EXPECT_EQ(file.Read(buf, 5), 2);
    EXPECT_EQ(file.Read(buf, 5), 0);
    ASSERT_TRUE(file.Rewind());
    EXPECT_EQ(file.Read(buf, 1), 1);
    EXPECT_EQ(buf[0], 'a');
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(buf, 1), -1);
  }
}

TEST(RegularFile, RefusesAtOnceWhatIsNotARegularFile) {
  TempDir dir;
  std::vector<testing::NotARegularFile> cases = testing::NotRegularFiles(dir.Path(), dir.File("fifo"));
  // Counted before the three extra cases are added, so `causes` and `refusals` line up with
  // `cases` by index.
  const size_t others = cases.size();
  cases.push_back({"an empty path", ""});
  cases.push_back({"a missing file", dir.File("missing")});
  cases.push_back({"a path with a zero byte", dir.File("f") + std::string(1, '\0') + "x"});
  // What the user is told, case by case; the cases that are something else
  // than a regular file all say so.
  std::vector<std::string> causes(others, "not a regular file");
  causes.insert(causes.end(), {"no file name given", std::strerror(ENOENT), "no file name given"});
  using Refusal = RegularFile::Refusal;
  std::vector<Refusal> refusals;
  for (size_t i = 0; i < others; ++i) {
    // Of the non-regular cases, only the one described as "a directory" expects kDirectory.
    refusals.push_back(std::string(cases[i].what) == "a directory" ? Refusal::kDirectory : Refusal::kNotRegular);
  }
  refusals.insert(refusals.end(), {Refusal::kOther, Refusal::kMissing, Refusal::kOther});
  // Written after the cases are built. The zero-byte path begins with this file's name, so it is
  // refused for the zero byte and not as missing.
  testing::WriteFile(dir.File("f"), "x");
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    RegularFile file;
    // Starts true so that the check below fails if Open never set it.
    bool opened = true;
    EXPECT_TRUE(testing::ReturnsInTime([&] { opened = file.Open(c.path); }, dir.File("fifo"))) << c.what;
    EXPECT_FALSE(opened) << c.what;
    EXPECT_FALSE(file.IsOpen()) << c.what;
    EXPECT_EQ(file.Error(), causes[i]) << c.what;
    EXPECT_EQ(file.OpenRefusal(), refusals[i]) << c.what;
  }
  RegularFile good;
  // A refused Open followed by a good one on the same object checks that the refusal state is
  // reset.
  ASSERT_TRUE(good.Open(dir.File("missing")) == false && good.Open(dir.File("f")));
  EXPECT_EQ(good.Error(), "");
  EXPECT_EQ(good.OpenRefusal(), RegularFile::Refusal::kNone) << "a good Open forgets an earlier refusal";
}

}  // namespace
}  // namespace zev
