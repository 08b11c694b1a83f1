/*
 * Checks on Windows that the program folder is the running module's folder, and that a
 * ProgramData-based shared folder is searched before it and becomes the folder for new files once
 * it exists. It also checks that files are found in folders whose names need UTF-8, and that built
 * paths keep backslash separators. The ProgramData test changes that environment variable and puts
 * it back at its end.
 */
#include "firmware/maintenance_files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/sim_process.h"
#include "text/utf8_path.h"
#include "text/wide_text.h"

namespace zev {
namespace {

using testing::TempDir;

TEST(ProgramDirectoryOnWindows, IsTheFolderOfTheRunningProgram) {
  wchar_t exe[32768];
  // 32768 wide characters is the longest Windows path; the returned count excludes the terminator,
  // so it sizes the wstring below.
  const DWORD n = GetModuleFileNameW(nullptr, exe, sizeof exe / sizeof exe[0]);
  ASSERT_GT(n, 0u);
  const std::string dir = ProgramDirectory();
  EXPECT_EQ(PathFromUtf8(dir), std::filesystem::path(std::wstring(exe, n)).parent_path());
  EXPECT_TRUE(std::filesystem::is_directory(PathFromUtf8(dir)));
}

// %ProgramData%\zevlink, the installed programs' folder for maintenance
// files, is searched before the program's own, and named for new files
// once it exists.
TEST(MaintenanceFilesOnWindows, TheSharedFolderComesFirst) {
  TempDir root;
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(L"ProgramData", buffer, 32768);
  // A missing variable gives n == 0 and an overlong one a count above the buffer, so both are
  // saved as empty, and the variable is then removed rather than restored.
  const std::wstring saved(buffer, n < 32768 ? n : 0);
  ASSERT_TRUE(SetEnvironmentVariableW(L"ProgramData", PathFromUtf8(root.Path()).c_str()));
  const std::string shared = root.File("zevlink");
  EXPECT_EQ(PathFromUtf8(SharedMaintenanceDirectory()), PathFromUtf8(shared));
  MaintenanceSearch search = DefaultMaintenanceSearch();
  ASSERT_EQ(search.dirs.size(), 2u);
  EXPECT_EQ(PathFromUtf8(search.dirs[0]), PathFromUtf8(shared));
  EXPECT_EQ(search.dirs[1], ProgramDirectory());
  // Until the shared folder exists, new files go beside the program.
  EXPECT_EQ(search.fallback, ProgramDirectory());
  std::filesystem::create_directories(PathFromUtf8(shared));
  EXPECT_EQ(PathFromUtf8(DefaultMaintenanceSearch().fallback), PathFromUtf8(shared));
  testing::WriteFile(shared + "/ZVFWIMG5.102", "x");
  EXPECT_EQ(PathFromUtf8(ChooseMaintenanceDirectory(DefaultMaintenanceSearch())), PathFromUtf8(shared));
  SetEnvironmentVariableW(L"ProgramData", saved.empty() ? nullptr : saved.c_str());
}

// The folder of a technician named Jürgen, or one set up in Chinese: the
// files are found and the path built leads to them.
TEST(MaintenanceFilesOnWindows, FolderWithLettersOutsideTheCodePage) {
  TempDir root;
  for (const std::string sub : {"Jürgen/Wartung", "维护", "Ωmega"}) {
    const std::string dir = root.File(sub);
    testing::WriteFile(dir + "/ZVFWIMG5.012", "x");
    testing::WriteFile(dir + "/zvlogic0.105", "y");
    const MaintenanceFiles found = FindMaintenanceFiles(dir);
    EXPECT_EQ(found.newestFirmware, 12) << sub;
    EXPECT_EQ(found.newestLogic, 105) << sub;
    const std::string logic = found.PathOf("ZVLOGIC0", 105);
    EXPECT_EQ(logic, dir + "/zvlogic0.105");
    EXPECT_EQ(testing::ReadFile(logic), "y") << sub;
  }
}

TEST(MaintenanceFilesOnWindows, PathKeepsTheSeparatorsOfTheFolder) {
  TempDir root;
  std::string windowsStyle = root.Path();
  for (char& c : windowsStyle) {
    if (c == '/') c = '\\';
  }
  // The number takes three digits (12 becomes 012), and a trailing backslash on the folder is not
  // doubled.
  EXPECT_EQ(MaintenanceFilePath(windowsStyle, "ZVFWIMG5", 12), windowsStyle + "\\ZVFWIMG5.012");
  EXPECT_EQ(MaintenanceFilePath(windowsStyle + "\\", "ZVFWIMG5", 12), windowsStyle + "\\ZVFWIMG5.012");
}

}  // namespace
}  // namespace zev
