#include "files/regular_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.h"
#include "tests/support/sim_process.h"
#include "text/wide_text.h"

namespace zev {
namespace {

using testing::TempDir;

// Whether another opener could read the file right now.
bool OthersCanRead(const std::string& path) {
  HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

TEST(RegularFileOnWindows, OpensNamesWithLettersOutsideTheCodePage) {
  TempDir dir;
  for (const std::string name : {"Größe ü.cfg", "配置/regs.def", "Ωmega/файл.txt"}) {
    const std::string path = dir.File(name);
    testing::WriteFile(path, "content");
    RegularFile file;
    ASSERT_TRUE(file.Open(path)) << name;
    EXPECT_EQ(file.Size(), 7u) << name;
    char buf[8] = {};
    EXPECT_EQ(file.Read(buf, sizeof buf), 7) << name;
    EXPECT_EQ(std::string(buf, 7), "content");
  }
}

TEST(RegularFileOnWindows, NobodyElseOpensTheFileWhileItIsRead) {
  TempDir dir;
  const std::string path = dir.File("board.cfg");
  testing::WriteFile(path, "x");
  ASSERT_TRUE(OthersCanRead(path));
  {
    RegularFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_FALSE(OthersCanRead(path));
    file.Close();
    EXPECT_TRUE(OthersCanRead(path));
    ASSERT_TRUE(file.Open(path));
  }
  // Released by the destructor as well.
  EXPECT_TRUE(OthersCanRead(path));
}

}  // namespace
}  // namespace zev
