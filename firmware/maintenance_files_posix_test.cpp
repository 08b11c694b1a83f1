#include "firmware/maintenance_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::TempDir;

// A maintenance directory of its own.
class MaintenanceFileLookup : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.Path().empty()); }
  void Touch(std::initializer_list<const char*> names) {
    for (const char* name : names) std::ofstream(dir.File(name)) << "x";
  }
  TempDir dir;
};

TEST_F(MaintenanceFileLookup, NewestVersionOfEachBaseName) {
  struct Case {
    std::initializer_list<const char*> files;
    const char* base;
    VersionCode newest;
  };
  const Case cases[] = {
      {{"ZVFWIMG5.012", "ZVFWIMG5.105", "ZVFWIMG5.1", "ZVFWIMG5.bak"}, "ZVFWIMG5", 105},
      {{"ZVFWIMG5.000"}, "ZVFWIMG5", 0},
      {{}, "ZVFWIMG5", 0},
      {{"ZVLOGIC0.007"}, "ZVFWIMG5", 0},
      {{"ZVFWIMG5.300", "ZVFWIMG5.012"}, "ZVFWIMG5", 300},
      {{"ZVFWIMG5.12", "ZVFWIMG5.1a2", "ZVFWIMG5.0123", "ZVFWIMG5.012.bak", "XZVFWIMG5.099"}, "ZVFWIMG5", 0},
      {{"zvfwimg5.012", "ZvFwImG5.020"}, "ZVFWIMG5", 20},
      {{"ZVLOGIC0.003", "ZVLOGIC1.009"}, "ZVLOGIC0", 3},
      {{"ZVLOGIC0.003", "ZVLOGIC1.009"}, "ZVLOGIC1", 9},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    for (const char* name : c.files) std::ofstream(fresh.File(name)) << "x";
    EXPECT_EQ(FindNewestVersion(fresh.Path(), c.base), c.newest) << c.base << " with " << c.files.size() << " files";
  }
}

TEST_F(MaintenanceFileLookup, OnlyRegularFilesCount) {
  Touch({"ZVFWIMG5.010", "image"});
  ASSERT_TRUE(testing::MakeFifo(dir.File("ZVFWIMG5.105")));
  std::filesystem::create_directory(dir.File("ZVFWIMG5.200"));
  std::filesystem::create_symlink("/dev/null", dir.File("ZVFWIMG5.201"));
  std::filesystem::create_symlink(dir.File("ZVFWIMG5.105"), dir.File("zvfwimg5.202"));
  VersionCode newest = 0;
  std::string path;
  EXPECT_TRUE(testing::ReturnsInTime(
      [&] {
        newest = FindNewestVersion(dir.Path(), "ZVFWIMG5");
        path = MaintenanceFilePath(dir.Path(), "ZVFWIMG5", newest);
      },
      dir.File("ZVFWIMG5.105")));
  EXPECT_EQ(newest, 10);
  EXPECT_EQ(path, dir.File("ZVFWIMG5.010"));

  // A link that leads to a regular file is one.
  std::filesystem::create_symlink(dir.File("image"), dir.File("ZVFWIMG5.011"));
  EXPECT_EQ(FindNewestVersion(dir.Path(), "ZVFWIMG5"), 11);
}

TEST_F(MaintenanceFileLookup, PathIsBuiltFromDirectoryBaseAndDigits) {
  EXPECT_EQ(MaintenanceFilePath(dir.Path(), "ZVFWIMG5", 12), dir.File("ZVFWIMG5.012"));
  EXPECT_EQ(MaintenanceFilePath(dir.Path(), "ZVLOGIC1", 255), dir.File("ZVLOGIC1.255"));
  EXPECT_EQ(MaintenanceFilePath(dir.Path(), "ZVFWIMG5", 0), "");
  EXPECT_EQ(MaintenanceFilePath(dir.Path(), "ZVFWIMG5", 300), "");
}

TEST_F(MaintenanceFileLookup, PathNamesTheFileActuallyPresentWhenOnlyCaseDiffers) {
  Touch({"zvfwimg5.012"});
  EXPECT_EQ(MaintenanceFilePath(dir.Path(), "ZVFWIMG5", 12), dir.File("zvfwimg5.012"));
  // An exact match wins over one differing in case.
  Touch({"ZVLOGIC0.003", "zvlogic0.003"});
  EXPECT_EQ(MaintenanceFilePath(dir.Path(), "ZVLOGIC0", 3), dir.File("ZVLOGIC0.003"));
}

TEST_F(MaintenanceFileLookup, DirectoryChoiceOverridesEnvironmentWhichOverridesProgramDirectory) {
  TempDir other;
  ASSERT_EQ(setenv("ZEVLINK_FILES", other.Path().c_str(), 1), 0);
  std::ofstream(other.File("ZVFWIMG5.042")) << "x";
  const MaintenanceFiles fromEnvironment = FindMaintenanceFiles();
  EXPECT_EQ(fromEnvironment.directory, other.Path());
  EXPECT_EQ(fromEnvironment.searched, std::vector<std::string>{other.Path()});
  EXPECT_EQ(fromEnvironment.newestFirmware, 42);

  const MaintenanceFiles named = FindMaintenanceFiles(dir.Path());
  EXPECT_EQ(named.directory, dir.Path());
  EXPECT_EQ(named.newestFirmware, 0);

  // With no files in the user's data directory the test program (not in a
  // bin/ directory) falls back to its own directory.
  TempDir dataHome;
  const char* savedDataHome = std::getenv("XDG_DATA_HOME");
  const std::string saved = savedDataHome != nullptr ? savedDataHome : "";
  ASSERT_EQ(setenv("XDG_DATA_HOME", dataHome.Path().c_str(), 1), 0);
  ASSERT_EQ(unsetenv("ZEVLINK_FILES"), 0);
  EXPECT_EQ(FindMaintenanceFiles().directory, ProgramDirectory());
  // Files in the user's data directory come before the program's directory.
  std::filesystem::create_directory(dataHome.File("zevlink"));
  std::ofstream(dataHome.File("zevlink/ZVLOGIC1.004")) << "x";
  EXPECT_EQ(FindMaintenanceFiles().directory, dataHome.File("zevlink"));
  EXPECT_EQ(FindNewestVersion(FindMaintenanceFiles().directory, "ZVLOGIC1"), 4);
  if (savedDataHome != nullptr) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

TEST(MaintenanceSearchPath, UserThenMachineThenPackageThenProgramDirectory) {
  struct Case {
    const char* programDir;
    const char* xdgDataHome;
    const char* home;
    const char* machineDir;
    std::vector<std::string> dirs;
    const char* fallback;
  };
  const Case cases[] = {
      {"/opt/zl/bin", "/d", "/h", "/m", {"/d/zevlink", "/m", "/opt/zl/share/zevlink", "/opt/zl/bin"}, "/d/zevlink"},
      {"/usr/bin", "", "/home/u", "/var/lib/zevlink",
       {"/home/u/.local/share/zevlink", "/var/lib/zevlink", "/usr/share/zevlink", "/usr/bin"},
       "/home/u/.local/share/zevlink"},
      // A relative XDG_DATA_HOME is ignored; without HOME there is no user
      // directory, and the machine's is named.
      {"/usr/bin", "rel", "/home/u", "/m", {"/home/u/.local/share/zevlink", "/m", "/usr/share/zevlink", "/usr/bin"},
       "/home/u/.local/share/zevlink"},
      {"/usr/bin", "", "", "/m", {"/m", "/usr/share/zevlink", "/usr/bin"}, "/m"},
      {"/usr/bin", "", "", "", {"/usr/share/zevlink", "/usr/bin"}, "/usr/bin"},
      {"/d/", "/x/", "/h", "/m", {"/x/zevlink", "/m", "/d/"}, "/d/"},
      {"/bin", "/d", "/h", "/m", {"/d/zevlink", "/m", "/share/zevlink", "/bin"}, "/d/zevlink"},
      // Not in a bin directory: a build tree or an unpacked archive names
      // its own directory.
      {"/src/build", "/d", "/h", "/m", {"/d/zevlink", "/m", "/src/build"}, "/src/build"},
      {"/src/cabin", "/d", "/h", "/m", {"/d/zevlink", "/m", "/src/cabin"}, "/src/cabin"},
      {"", "/d", "/h", "/m", {"/d/zevlink", "/m", ""}, ""},
  };
  for (const Case& c : cases) {
    const MaintenanceSearch search = MaintenanceSearchPath(c.programDir, c.xdgDataHome, c.home, c.machineDir);
    EXPECT_EQ(search.dirs, c.dirs) << c.programDir << " " << c.xdgDataHome << " " << c.home;
    EXPECT_EQ(search.fallback, c.fallback) << c.programDir;
  }
  EXPECT_EQ(MaintenanceSearchPath("/usr/bin", "/d", "/h").dirs[1], "/var/lib/zevlink");
}

TEST(MaintenanceSearchPath, FirstDirectoryHoldingAnyMaintenanceFileIsChosen) {
  TempDir user, share, program;
  const MaintenanceSearch search{{user.Path(), share.Path(), program.Path()}, user.Path()};
  EXPECT_EQ(ChooseMaintenanceDirectory(search), user.Path()) << "nothing anywhere: the fallback";

  std::ofstream(program.File("ZVFWIMG5.101")) << "x";
  EXPECT_EQ(ChooseMaintenanceDirectory(search), program.Path());
  // Not maintenance files: other names, version 000, a directory.
  std::ofstream(share.File("ZVFWIMG5.000")) << "x";
  std::ofstream(share.File("readme.txt")) << "x";
  std::filesystem::create_directory(share.File("ZVLOGIC0.003"));
  std::ofstream(user.File("ZVLOGIC0.3")) << "x";
  // Nor the files of a folder inside (the package's demo files).
  std::filesystem::create_directory(share.File("demo"));
  std::ofstream(share.File("demo/ZVFWIMG5.102")) << "x";
  EXPECT_EQ(ChooseMaintenanceDirectory(search), program.Path());

  // Any of the base names counts, in any letter case.
  std::ofstream(share.File("zvlogic1.002")) << "x";
  EXPECT_EQ(ChooseMaintenanceDirectory(search), share.Path());
  std::ofstream(user.File("ZVLOGIC0.009")) << "x";
  EXPECT_EQ(ChooseMaintenanceDirectory(search), user.Path());
}

// One kind of file in the folder the search takes while a later folder has
// the other kind would update one part from each: named, both folders.
TEST(MaintenanceSearchPath, FilesSplitOverTwoFoldersAreNamed) {
  TempDir user, machine, program;
  const MaintenanceSearch search{{user.Path(), machine.Path(), program.Path()}, user.Path()};
  EXPECT_EQ(SplitMaintenanceFiles(search), "") << "nothing anywhere";
  std::ofstream(machine.File("ZVFWIMG5.103")) << "x";
  std::ofstream(machine.File("ZVLOGIC0.004")) << "x";
  EXPECT_EQ(SplitMaintenanceFiles(search), "") << "both kinds in the folder taken";
  // One stray logic file in the user's folder hides the machine's firmware.
  std::ofstream(user.File("zvlogic1.002")) << "x";
  const std::string split = SplitMaintenanceFiles(search);
  EXPECT_EQ(split.rfind(user.Path() + " holds logic files (ZVLOGIC0.nnn) but no firmware images", 0), 0u) << split;
  EXPECT_NE(split.find(", while " + machine.Path() + " holds firmware images"), std::string::npos) << split;
  // The other way round, and a later folder that holds nothing of the missing kind.
  std::filesystem::remove(user.File("zvlogic1.002"));
  std::ofstream(user.File("ZVFWIMG5.104")) << "x";
  EXPECT_NE(SplitMaintenanceFiles(search).find("holds firmware images (ZVFWIMG5.nnn) but no logic files"),
            std::string::npos);
  std::filesystem::remove(machine.File("ZVLOGIC0.004"));
  EXPECT_EQ(SplitMaintenanceFiles(search), "") << "no logic file anywhere: nothing to take from elsewhere";
}

TEST(ProgramDirectory, IsTheDirectoryOfTheRunningExecutable) {
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
  EXPECT_EQ(ProgramDirectory(), exe.parent_path().string());
}

}  // namespace
}  // namespace zev
