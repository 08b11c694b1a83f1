/*
 * Tests the POSIX settings store against a temporary XDG_CONFIG_HOME. It checks where the file
 * goes, and that writes keep unrelated sections and entries and leave no temporary file behind. It
 * checks that missing, unparsable or unusable files read as absent and are never rewritten, and
 * that a symbolic link survives a write. The fixture saves XDG_CONFIG_HOME and HOME before each
 * test and restores them after.
 */
#include "gui/profile_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/sim_process.h"
#include "tests/support/files.h"

namespace zev {
namespace {

using testing::ReadFile;
using testing::WriteFile;

namespace fs = std::filesystem;

// Points the settings at a temporary directory for one test and puts the
// environment back afterwards: the user's own settings are never touched.
class ProfileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("XDG_CONFIG_HOME", m_xdg);
    Save("HOME", m_home);
    // HOME is saved too because one test points it into the temporary directory.
    setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
  }
  void TearDown() override {
    Restore("XDG_CONFIG_HOME", m_xdg);
    Restore("HOME", m_home);
  }
  std::string IniPath() const { return m_dir.Path() + "/Quorvex/zevlink.ini"; }

  testing::TempDir m_dir;

 private:
  // Stores presence apart from the value, so an unset variable is unset again instead of set to an
  // empty string.
  static void Save(const char* name, std::pair<bool, std::string>& slot) {
    const char* v = std::getenv(name);
    slot = {v != nullptr, v ? v : ""};
  }
  static void Restore(const char* name, const std::pair<bool, std::string>& slot) {
    if (slot.first) {
      setenv(name, slot.second.c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::pair<bool, std::string> m_xdg, m_home;
};

TEST_F(ProfileStoreTest, LocationFollowsXdgConfigHomeThenHome) {
  EXPECT_EQ(OpenProfileStore("Quorvex", "zevlink")->Location(), IniPath());
  setenv("HOME", (m_dir.Path() + "/home").c_str(), 1);
  // An empty and a relative XDG_CONFIG_HOME are both ignored, so the location falls back to
  // $HOME/.config.
  for (const char* xdg : {"", "relative/dir"}) {
    setenv("XDG_CONFIG_HOME", xdg, 1);
    EXPECT_EQ(OpenProfileStore("Quorvex", "zevlink")->Location(), m_dir.Path() + "/home/.config/Quorvex/zevlink.ini")
        << "XDG_CONFIG_HOME=" << xdg;
  }
  // A key containing a slash is refused with nullptr.
  EXPECT_EQ(OpenProfileStore("../x", "zevlink"), nullptr);
}

TEST_F(ProfileStoreTest, WritesCreateTheFileAndKeepEverythingElse) {
  WriteFile(IniPath(), "[Ports]\nCOM3=/dev/ttyUSB0\n[ZEV5 ARM11]\nComPort=1\nUnknown=kept\n");
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_TRUE(store->WriteInt("ZEV5 ARM11", "ComPort", -1));
  ASSERT_TRUE(store->WriteString("ZEV5 ARM11", "ZevIP", "10.1.2.3"));
  // The changed entry keeps its place, the unknown one is kept, and the new one is appended to its
  // section.
  EXPECT_EQ(ReadFile(IniPath()), "[Ports]\nCOM3=/dev/ttyUSB0\n[ZEV5 ARM11]\nComPort=-1\nUnknown=kept\nZevIP=10.1.2.3\n");
  int port = 0;
  std::string ip;
  EXPECT_TRUE(store->ReadInt("ZEV5 ARM11", "ComPort", port));
  EXPECT_EQ(port, -1);
  EXPECT_TRUE(store->ReadString("ZEV5 ARM11", "ZevIP", ip));
  EXPECT_EQ(ip, "10.1.2.3");
  // No temporary file is left beside the settings.
  int files = 0;
  // A single entry in the directory shows the temporary file was renamed into place.
  for (const auto& e : fs::directory_iterator(fs::path(IniPath()).parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(ProfileStoreTest, MissingFileReadsNothingAndIsCreatedOnWrite) {
  auto store = OpenProfileStore("Quorvex", "zevlink");
  int value = 7;
  std::string text = "same";
  EXPECT_FALSE(store->ReadInt("ZEV5 ARM11", "ComPort", value));
  EXPECT_FALSE(store->ReadString("ZEV5 ARM11", "ZevIP", text));
  // Failed reads leave the outputs as they were.
  EXPECT_EQ(value, 7);
  EXPECT_EQ(text, "same");
  EXPECT_TRUE(store->ReadSection("Ports").empty());
  ASSERT_TRUE(store->WriteInt("ZEV5 ARM11", "Baudrate", 4));
  EXPECT_EQ(ReadFile(IniPath()), "[ZEV5 ARM11]\nBaudrate=4\n");
}

TEST_F(ProfileStoreTest, AnIntegerThatDoesNotParseIsAbsent) {
  // The test expects both an out-of-range number and a word to read as absent.
  WriteFile(IniPath(), "[ZEV5 ARM11]\nComPort=99999999999\nBaudrate=two\n");
  auto store = OpenProfileStore("Quorvex", "zevlink");
  int value = 3;
  EXPECT_FALSE(store->ReadInt("ZEV5 ARM11", "ComPort", value));
  EXPECT_FALSE(store->ReadInt("ZEV5 ARM11", "Baudrate", value));
  EXPECT_EQ(value, 3);
}

TEST_F(ProfileStoreTest, UnusableLocationsFailWithoutDamage) {
  auto store = OpenProfileStore("Quorvex", "zevlink");
  // The directory cannot be made: a file stands where it should be.
  WriteFile(m_dir.Path() + "/Quorvex", "not a directory");
  EXPECT_FALSE(store->WriteString("ZEV5 ARM11", "ZevIP", "1.2.3.4"));
  EXPECT_EQ(ReadFile(m_dir.Path() + "/Quorvex"), "not a directory");
  fs::remove(m_dir.Path() + "/Quorvex");

  // The settings file is a directory.
  fs::create_directories(IniPath());
  std::string text;
  EXPECT_FALSE(store->ReadString("ZEV5 ARM11", "ZevIP", text));
  EXPECT_FALSE(store->WriteString("ZEV5 ARM11", "ZevIP", "1.2.3.4"));
  EXPECT_TRUE(fs::is_directory(IniPath()));
  fs::remove(IniPath());

  // A file far too large to be ours is neither read nor rewritten.
  std::string huge(5u << 20, 'x');
  huge.insert(0, "[ZEV5 ARM11]\nZevIP=1.1.1.1\n");
  WriteFile(IniPath(), huge);
  EXPECT_FALSE(store->ReadString("ZEV5 ARM11", "ZevIP", text));
  EXPECT_FALSE(store->WriteString("ZEV5 ARM11", "ZevIP", "1.2.3.4"));
  EXPECT_EQ(fs::file_size(IniPath()), huge.size());
}

TEST_F(ProfileStoreTest, ASymbolicLinkStaysALink) {
  std::string real = m_dir.Path() + "/dotfiles/zevlink.ini";
  WriteFile(real, "[Ports]\nCOM1=/dev/ttyACM0\n");
  fs::create_directories(fs::path(IniPath()).parent_path());
  fs::create_symlink(real, IniPath());
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_TRUE(store->WriteInt("ZEV5 ARM11", "ComPort", 2));
  EXPECT_TRUE(fs::is_symlink(IniPath()));
  // The new section is written into the link's target, after the existing one.
  EXPECT_EQ(ReadFile(real), "[Ports]\nCOM1=/dev/ttyACM0\n\n[ZEV5 ARM11]\nComPort=2\n");
}

}  // namespace
}  // namespace zev
