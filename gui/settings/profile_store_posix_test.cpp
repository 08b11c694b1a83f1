#include "gui/settings/profile_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tests/support/dir_watch.h"
#include "tests/support/files.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::DirectoryWatch;
using testing::ReadFile;
using testing::WriteFile;

namespace fs = std::filesystem;

// Points the settings at a temporary directory for one test and puts the
// environment back afterwards: the user's own settings are never touched.
class ProfileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("XDG_CONFIG_HOME", m_xdg);
    Save("XDG_CONFIG_DIRS", m_xdgDirs);
    Save("HOME", m_home);
    setenv("XDG_CONFIG_HOME", m_dir.Path().c_str(), 1);
    // The machine's own settings stay out of the tests.
    setenv("XDG_CONFIG_DIRS", (m_dir.Path() + "/no-machine").c_str(), 1);
  }
  void TearDown() override {
    Restore("XDG_CONFIG_HOME", m_xdg);
    Restore("XDG_CONFIG_DIRS", m_xdgDirs);
    Restore("HOME", m_home);
  }
  std::string IniPath() const { return m_dir.Path() + "/Quorvex/zevlink.ini"; }
  std::string IniDir() const { return m_dir.Path() + "/Quorvex"; }
  std::set<std::string> FilesIn(const std::string& dir) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  testing::TempDir m_dir;

 private:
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
  std::pair<bool, std::string> m_xdg, m_xdgDirs, m_home;
};

// The seven settings as the application writes them.
const std::vector<ProfileValue> kSeven = {{"Baudrate", 4},          {"ComPort", -1},
                                          {"ZevIP", "10.1.2.3"},    {"Subnet", "255.255.0.0"},
                                          {"Gateway", "10.1.2.254"}, {"HostIP", "10.1.2.9"},
                                          {"ConfigFile", "a b.cfg"}};

// The pid of a process that has ended (and been reaped): nobody's pid now.
pid_t DeadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

TEST_F(ProfileStoreTest, LocationFollowsXdgConfigHomeThenHome) {
  EXPECT_EQ(OpenProfileStore("Quorvex", "zevlink")->Location(), IniPath());
  setenv("HOME", (m_dir.Path() + "/home").c_str(), 1);
  for (const char* xdg : {"", "relative/dir"}) {
    setenv("XDG_CONFIG_HOME", xdg, 1);
    EXPECT_EQ(OpenProfileStore("Quorvex", "zevlink")->Location(), m_dir.Path() + "/home/.config/Quorvex/zevlink.ini")
        << "XDG_CONFIG_HOME=" << xdg;
  }
  EXPECT_EQ(OpenProfileStore("../x", "zevlink"), nullptr);
}

// The machine's files lie beneath the user's: each folder of
// XDG_CONFIG_DIRS, the first the most important, relative ones ignored. A
// key of a more important file wins; [Ports] entries merge per COM name.
TEST_F(ProfileStoreTest, MachineFilesLieBeneathTheUsersOne) {
  const std::string first = m_dir.Path() + "/site", second = m_dir.Path() + "/vendor";
  WriteFile(first + "/Quorvex/zevlink.ini",
            "[ZEV5 ARM11]\nZevIP=10.0.0.1\nSubnet=255.255.0.0\n[Ports]\nCOM2=/dev/a2\ncom3=/dev/a3\n");
  WriteFile(second + "/Quorvex/zevlink.ini",
            "[ZEV5 ARM11]\nSubnet=255.0.0.0\nGateway=10.0.0.254\n[Ports]\nCOM1=/dev/b1\nCOM2=/dev/b2\n");
  WriteFile(IniPath(), "[ZEV5 ARM11]\nZevIP=10.9.9.9\n[Ports]\nCOM3=/dev/u3\n");
  setenv("XDG_CONFIG_DIRS", ("relative/dir:" + first + "/::" + second).c_str(), 1);
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Location(), IniPath());
  const struct {
    const char* key;
    std::string value, source;
  } expected[] = {{"ZevIP", "10.9.9.9", IniPath()},
                  {"Subnet", "255.255.0.0", first + "/Quorvex/zevlink.ini"},
                  {"Gateway", "10.0.0.254", second + "/Quorvex/zevlink.ini"},
                  {"HostIP", "", IniPath()}};
  for (const auto& e : expected) {
    std::string value;
    EXPECT_EQ(store->ReadString("ZEV5 ARM11", e.key, value), !e.value.empty()) << e.key;
    EXPECT_EQ(value, e.value) << e.key;
    EXPECT_EQ(store->SourceOf("ZEV5 ARM11", e.key), e.source) << e.key;
  }
  const std::vector<std::pair<std::string, std::string>> ports = {
      {"COM1", "/dev/b1"}, {"COM2", "/dev/a2"}, {"COM3", "/dev/u3"}};
  EXPECT_EQ(store->ReadSection("Ports"), ports);

  // Without XDG_CONFIG_DIRS the machine's folder is /etc/xdg; a user whose
  // own folder it is reads one file, not the same one twice.
  setenv("XDG_CONFIG_DIRS", m_dir.Path().c_str(), 1);
  EXPECT_EQ(OpenProfileStore("Quorvex", "zevlink")->ReadSection("Ports"),
            (std::vector<std::pair<std::string, std::string>>{{"COM3", "/dev/u3"}}));

  // A user's file that cannot be used hides nothing of the machine's.
  fs::remove(IniPath());
  fs::create_directory(IniPath());
  setenv("XDG_CONFIG_DIRS", first.c_str(), 1);
  store = OpenProfileStore("Quorvex", "zevlink");
  std::string value;
  EXPECT_TRUE(store->ReadString("ZEV5 ARM11", "ZevIP", value));
  EXPECT_EQ(value, "10.0.0.1");
  EXPECT_EQ(store->ReadFailure(), IniPath() + " is a directory");
}

// A write changes the user's file alone, and copies nothing of the
// machine's into it: a value the machine gives already is left to the
// machine, unless the user's file has its own.
TEST_F(ProfileStoreTest, WritesGoToTheUsersFileAndCopyNothingOfTheMachines) {
  const std::string machineDir = m_dir.Path() + "/site", machine = machineDir + "/Quorvex/zevlink.ini";
  const std::string machineText =
      "[ZEV5 ARM11]\nBaudrate= 4\nZevIP=10.1.2.3\nSubnet=255.255.0.0\n[Ports]\nCOM1=/dev/ttyUSB0\n";
  WriteFile(machine, machineText);
  setenv("XDG_CONFIG_DIRS", machineDir.c_str(), 1);
  auto store = OpenProfileStore("Quorvex", "zevlink");

  // Every value as the machine gives it: no file is made.
  ASSERT_TRUE(store->WriteValues("ZEV5 ARM11", {{"Baudrate", 4}, {"ZevIP", "10.1.2.3"}}));
  EXPECT_FALSE(fs::exists(IniPath()));

  ASSERT_TRUE(store->WriteValues("ZEV5 ARM11", kSeven));
  EXPECT_EQ(ReadFile(IniPath()),
            "[ZEV5 ARM11]\nComPort=-1\nGateway=10.1.2.254\nHostIP=10.1.2.9\nConfigFile=a b.cfg\n");
  EXPECT_EQ(ReadFile(machine), machineText);
  // What the user's file holds is written, also when it equals the machine's.
  WriteFile(IniPath(), "[ZEV5 ARM11]\nZevIP=10.7.7.7\n");
  ASSERT_TRUE(store->WriteValues("ZEV5 ARM11", kSeven));
  EXPECT_EQ(ReadFile(IniPath()),
            "[ZEV5 ARM11]\nZevIP=10.1.2.3\nComPort=-1\nGateway=10.1.2.254\nHostIP=10.1.2.9\nConfigFile=a b.cfg\n");
  std::string value;
  ASSERT_TRUE(store->ReadString("Ports", "COM1", value));
  EXPECT_EQ(value, "/dev/ttyUSB0");
  EXPECT_EQ(ReadFile(machine), machineText);
}

TEST_F(ProfileStoreTest, WritesCreateTheFileAndKeepEverythingElse) {
  WriteFile(IniPath(), "[Ports]\nCOM3=/dev/ttyUSB0\n[ZEV5 ARM11]\nComPort=1\nUnknown=kept\n");
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_TRUE(store->WriteInt("ZEV5 ARM11", "ComPort", -1));
  ASSERT_TRUE(store->WriteString("ZEV5 ARM11", "ZevIP", "10.1.2.3"));
  // (That they read back as written holds for every store: profile_store_test.cpp.)
  EXPECT_EQ(ReadFile(IniPath()), "[Ports]\nCOM3=/dev/ttyUSB0\n[ZEV5 ARM11]\nComPort=-1\nUnknown=kept\nZevIP=10.1.2.3\n");
  // No temporary file is left beside the settings.
  int files = 0;
  for (const auto& e : fs::directory_iterator(fs::path(IniPath()).parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// Reading a missing file is what every store does with absent values
// (profile_store_test.cpp); the first write makes the directory and file.
TEST_F(ProfileStoreTest, MissingFileIsCreatedOnWrite) {
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_TRUE(store->WriteInt("ZEV5 ARM11", "Baudrate", 4));
  EXPECT_EQ(ReadFile(IniPath()), "[ZEV5 ARM11]\nBaudrate=4\n");
}

TEST_F(ProfileStoreTest, AnIntegerThatDoesNotParseIsAbsent) {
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
  EXPECT_EQ(store->WriteFailure(), "cannot read " + IniPath() + ": " + std::strerror(ENOTDIR));
  EXPECT_EQ(ReadFile(m_dir.Path() + "/Quorvex"), "not a directory");
  fs::remove(m_dir.Path() + "/Quorvex");

  // The settings file is a directory.
  fs::create_directories(IniPath());
  std::string text;
  EXPECT_FALSE(store->ReadString("ZEV5 ARM11", "ZevIP", text));
  EXPECT_EQ(store->ReadFailure(), IniPath() + " is a directory");
  EXPECT_FALSE(store->WriteString("ZEV5 ARM11", "ZevIP", "1.2.3.4"));
  EXPECT_EQ(store->WriteFailure(), IniPath() + " is a directory");
  EXPECT_TRUE(fs::is_directory(IniPath()));
  fs::remove(IniPath());

  // A file far too large to be ours is neither read nor rewritten, and says so.
  std::string huge(5u << 20, 'x');
  huge.insert(0, "[ZEV5 ARM11]\nZevIP=1.1.1.1\n");
  WriteFile(IniPath(), huge);
  const std::string tooLarge =
      IniPath() + " is larger than 4 MiB, too large to be a settings file: it is neither read nor rewritten";
  EXPECT_FALSE(store->ReadString("ZEV5 ARM11", "ZevIP", text));
  EXPECT_EQ(store->ReadFailure(), tooLarge);
  EXPECT_FALSE(store->WriteString("ZEV5 ARM11", "ZevIP", "1.2.3.4"));
  EXPECT_EQ(store->WriteFailure(), tooLarge);
  EXPECT_EQ(fs::file_size(IniPath()), huge.size());

  // One that is not there yet is no failure; a write that worked has none.
  fs::remove(IniPath());
  EXPECT_EQ(store->ReadFailure(), "");
  EXPECT_TRUE(store->WriteString("ZEV5 ARM11", "ZevIP", "1.2.3.4"));
  EXPECT_EQ(store->WriteFailure(), "");
  EXPECT_EQ(store->ReadFailure(), "");
}

TEST_F(ProfileStoreTest, ANamedPipeInPlaceOfTheFileDoesNotHoldTheProgramUp) {
  auto store = OpenProfileStore("Quorvex", "zevlink");
  fs::create_directories(m_dir.Path() + "/Quorvex");
  ASSERT_TRUE(testing::MakeFifo(IniPath()));
  std::string text;
  bool read = true, written = true;
  EXPECT_TRUE(testing::ReturnsInTime(
      [&] {
        read = store->ReadString("ZEV5 ARM11", "ZevIP", text);
        written = store->WriteString("ZEV5 ARM11", "ZevIP", "1.2.3.4");
      },
      IniPath()));
  EXPECT_FALSE(read);
  EXPECT_FALSE(written) << "a pipe is not replaced by a file of ours";
  EXPECT_TRUE(fs::is_fifo(IniPath()));
}

TEST_F(ProfileStoreTest, ASymbolicLinkStaysALink) {
  std::string real = m_dir.Path() + "/dotfiles/zevlink.ini";
  WriteFile(real, "[Ports]\nCOM1=/dev/ttyACM0\n");
  // Temporary files are made, and orphans cleared, beside the real file.
  const std::string orphan = m_dir.Path() + "/dotfiles/zevlink.ini.tmp-" + std::to_string(DeadPid()) + "-a1B2c3";
  WriteFile(orphan, "x");
  fs::create_directories(fs::path(IniPath()).parent_path());
  fs::create_symlink(real, IniPath());
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_TRUE(store->WriteInt("ZEV5 ARM11", "ComPort", 2));
  EXPECT_TRUE(fs::is_symlink(IniPath()));
  EXPECT_EQ(ReadFile(real), "[Ports]\nCOM1=/dev/ttyACM0\n\n[ZEV5 ARM11]\nComPort=2\n");
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_EQ(FilesIn(m_dir.Path() + "/dotfiles"), std::set<std::string>{"zevlink.ini"});
}

TEST_F(ProfileStoreTest, ABatchIsOneReplacementThatKeepsEverythingElse) {
  WriteFile(IniPath(), "[Ports]\nCOM3=/dev/ttyUSB0\n[ZEV5 ARM11]\nComPort=1\nUnknown=kept\n[Later]\nX=1\n");
  DirectoryWatch watch(IniDir());
  if (!watch.Active()) GTEST_SKIP() << "no directory watch on this system";
  auto store = OpenProfileStore("Quorvex", "zevlink");
  ASSERT_TRUE(store->WriteValues("ZEV5 ARM11", kSeven));

  // One temporary file, named for this writer, renamed once: nobody could
  // have read a file with some of the values new and some old.
  DirectoryWatch::Events events = watch.Take();
  EXPECT_EQ(events.movedIn, std::vector<std::string>{"zevlink.ini"});
  ASSERT_EQ(events.created.size(), 1u);
  const std::string prefix = "zevlink.ini.tmp-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(events.created[0].rfind(prefix, 0), 0u) << events.created[0];
  EXPECT_EQ(events.created[0].size(), prefix.size() + 6) << events.created[0];

  EXPECT_EQ(ReadFile(IniPath()),
            "[Ports]\nCOM3=/dev/ttyUSB0\n"
            "[ZEV5 ARM11]\nComPort=-1\nUnknown=kept\nBaudrate=4\nZevIP=10.1.2.3\nSubnet=255.255.0.0\n"
            "Gateway=10.1.2.254\nHostIP=10.1.2.9\nConfigFile=a b.cfg\n"
            "[Later]\nX=1\n");
  EXPECT_EQ(FilesIn(IniDir()), std::set<std::string>{"zevlink.ini"});
}

TEST_F(ProfileStoreTest, AFailedBatchChangesNothingAndLeavesNoTemporaryFile) {
  const std::string before = "[ZEV5 ARM11]\nBaudrate=1\nZevIP=9.9.9.9\n";
  auto store = OpenProfileStore("Quorvex", "zevlink");

  // The last value cannot be stored: the six before it are not stored either.
  WriteFile(IniPath(), before);
  std::vector<ProfileValue> values = kSeven;
  values.back().value = std::string("two\nlines");
  EXPECT_FALSE(store->WriteValues("ZEV5 ARM11", values));
  EXPECT_EQ(store->WriteFailure(), "the value ConfigFile cannot be kept on one line of " + IniPath());
  EXPECT_EQ(ReadFile(IniPath()), before);
  EXPECT_EQ(FilesIn(IniDir()), std::set<std::string>{"zevlink.ini"});

  // Writing the temporary file fails half way (a file size limit binds root
  // as well); done in a child, so the limit stays there. The system's cause
  // is kept for the message.
  DirectoryWatch watch(IniDir());
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(before.size()), static_cast<rlim_t>(before.size())};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    if (store->WriteValues("ZEV5 ARM11", kSeven)) ::_exit(0);
    const std::string why = store->WriteFailure();
    const std::string cause = std::string(": ") + std::strerror(EFBIG);
    const bool named = why.rfind("cannot write " + IniPath() + ".tmp-", 0) == 0 &&
                       why.size() > cause.size() && why.compare(why.size() - cause.size(), cause.size(), cause) == 0;
    ::_exit(named ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3) << "4: the failure does not name the temporary file and its cause";
  if (watch.Active()) {
    EXPECT_EQ(watch.Take().created.size(), 1u);  // the failure came after the temporary file was made
  }
  EXPECT_EQ(ReadFile(IniPath()), before);
  EXPECT_EQ(FilesIn(IniDir()), std::set<std::string>{"zevlink.ini"});
}

TEST_F(ProfileStoreTest, OrphanedTemporaryFilesAreRemovedAndNothingElse) {
  const std::string dead = std::to_string(DeadPid());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool old;  // last written two days ago
    bool removed;
  };
  const Case cases[] = {
      {"zevlink.ini.tmp-" + dead + "-a1B2c3", false, true},   // its writer was killed
      {"zevlink.ini.tmp-" + self + "-a1B2c3", false, false},  // a writer still at work
      {"zevlink.ini.tmp-" + self + "-Zz9Zz9", true, true},    // too old for its pid to be the writer
      {"zevlink.ini.tmp-" + dead + "-abc12", true, false},
      {"zevlink.ini.tmp-" + dead + "-abc1234", true, false},
      {"zevlink.ini.tmp-" + dead + "-abc.23", true, false},
      {"zevlink.ini.tmp-" + dead + "-a1B2c3.bak", true, false},
      {"zevlink.ini.tmp-0" + dead + "-a1B2c3", true, false},
      {"zevlink.ini.tmp-" + dead + "x-a1B2c3", true, false},
      {"zevlink.ini.tmp-99999999999-a1B2c3", true, false},
      {"zevlink.ini.tmp--a1B2c3", true, false},
      {"zevlink.ini.a1B2c3", true, false},  // not named by a writer of ours
      {"zevlink.ini.tmp-" + dead, true, false},
      {"other.ini.tmp-" + dead + "-a1B2c3", true, false},
      {"xzevlink.ini.tmp-" + dead + "-a1B2c3", true, false},
  };
  const auto twoDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(48);
  for (const Case& c : cases) {
    WriteFile(IniDir() + "/" + c.name, "x");
    if (c.old) fs::last_write_time(IniDir() + "/" + c.name, twoDaysAgo);
  }
  // Only plain files are ever removed.
  fs::create_directories(IniDir() + "/zevlink.ini.tmp-" + dead + "-d1r2c3");
  fs::create_symlink(IniPath(), IniDir() + "/zevlink.ini.tmp-" + dead + "-s1m2c3");

  ASSERT_TRUE(OpenProfileStore("Quorvex", "zevlink")->WriteInt("ZEV5 ARM11", "ComPort", 2));
  std::set<std::string> left = FilesIn(IniDir());
  for (const Case& c : cases) EXPECT_EQ(left.count(c.name), c.removed ? 0u : 1u) << c.name;
  EXPECT_EQ(left.count("zevlink.ini.tmp-" + dead + "-d1r2c3"), 1u);
  EXPECT_EQ(left.count("zevlink.ini.tmp-" + dead + "-s1m2c3"), 1u);
  EXPECT_EQ(ReadFile(IniPath()), "[ZEV5 ARM11]\nComPort=2\n");
}

}  // namespace
}  // namespace zev
