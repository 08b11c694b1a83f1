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

// Whether another opener could open the file for `access` right now.
bool OthersCanOpen(const std::string& path, DWORD access) {
  HANDLE h = CreateFileW(WideFromUtf8(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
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

// Nobody changes the file while it is read; another reader (a second
// session reading the same image) is not refused.
TEST(RegularFileOnWindows, NobodyElseWritesTheFileWhileItIsRead) {
  TempDir dir;
  const std::string path = dir.File("board.cfg");
  testing::WriteFile(path, "x");
  ASSERT_TRUE(OthersCanOpen(path, GENERIC_WRITE));
  {
    RegularFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_FALSE(OthersCanOpen(path, GENERIC_WRITE));
    EXPECT_TRUE(OthersCanOpen(path, GENERIC_READ));
    RegularFile second;
    EXPECT_TRUE(second.Open(path)) << "a second reader at the same time";
    second.Close();
    file.Close();
    EXPECT_TRUE(OthersCanOpen(path, GENERIC_WRITE));
    ASSERT_TRUE(file.Open(path));
  }
  // Released by the destructor as well.
  EXPECT_TRUE(OthersCanOpen(path, GENERIC_WRITE));
}

}  // namespace
}  // namespace zev
