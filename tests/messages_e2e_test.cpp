// zevlink-cli against zev5-sim when a file it reads or writes lets it down:
// the settings file on a full disk or too large to be read, a configuration
// or register file that is missing. What the user is told names the file
// and the system's own cause.

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cli_box_fixture.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"

namespace zev {
namespace {

using testing::CliResult;

class MessagesEndToEnd : public testing::CliBoxTest {
 protected:
  static bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
  std::string IniPath() const { return config.File("Quorvex/zevlink.ini"); }
};

// A small file system of its own over a directory, gone again with the guard.
class TinyFileSystem {
 public:
  explicit TinyFileSystem(const std::string& dir) : m_dir(dir) {
    m_mounted = ::mount("zevlink-test", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!m_mounted) m_error = std::strerror(errno);
  }
  ~TinyFileSystem() {
    if (m_mounted) ::umount2(m_dir.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return m_mounted; }
  const std::string& Error() const { return m_error; }
  // Takes every free block: after this no file in it can grow.
  void Fill() {
    std::ofstream out(m_dir + "/filler", std::ios::binary);
    const std::string block(4096, 'f');
    for (int i = 0; i < 1000 && out.write(block.data(), static_cast<std::streamsize>(block.size())); ++i) {
      out.flush();
    }
  }

 private:
  std::string m_dir;
  bool m_mounted = false;
  std::string m_error;
};

TEST_F(MessagesEndToEnd, SaveOnAFullDiskNamesTheCauseAndKeepsTheOldSettings) {
  TinyFileSystem disk(config.Path());
  if (!disk.Mounted()) GTEST_SKIP() << "no file system of our own can be mounted here: " << disk.Error();
  const std::string before = "[ZEV5 ARM11]\nZevIP=10.9.9.9\n";
  testing::WriteFile(IniPath(), before);
  disk.Fill();
  StartSim();
  CliResult r = Cli({"--ip", "10.1.2.3", "--save", "connect"});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  ASSERT_FALSE(r.ErrLines().empty());
  const std::string line = r.ErrLines().back();
  EXPECT_EQ(line.rfind("zevlink-cli: --save: the settings could not be written to " + IniPath() + ": ", 0), 0u) << line;
  EXPECT_TRUE(Contains(line, std::strerror(ENOSPC))) << line;
  EXPECT_EQ(testing::ReadFile(IniPath()), before);
  // Nothing of the failed attempt is left beside it.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(config.File("Quorvex"))) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"zevlink.ini"});
}

TEST_F(MessagesEndToEnd, ASettingsFileTooLargeToBeReadIsNamed) {
  std::string huge = "[ZEV5 ARM11]\nZevIP=10.9.9.9\n";
  huge.resize(5u << 20, ';');
  testing::WriteFile(IniPath(), huge);
  const std::string named = "zevlink-cli: " + IniPath() +
                            " is larger than 4 MiB, too large to be a settings file: it is neither read nor rewritten";
  StartSim();
  CliResult r = Cli({"connect"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.ErrHas(named + "; the settings in it are not used")) << r.err;

  CliResult saved = Cli({"--ip", "10.1.2.3", "--save", "connect"});
  EXPECT_EQ(saved.exitStatus, 1) << saved.err;
  EXPECT_TRUE(saved.ErrHas("zevlink-cli: --save: the settings could not be written to " + IniPath() + ": " +
                           named.substr(std::string("zevlink-cli: ").size())))
      << saved.err;
  EXPECT_EQ(std::filesystem::file_size(IniPath()), huge.size());
}

TEST_F(MessagesEndToEnd, TransmitNamesTheFileItCannotReadAndWhy) {
  StartSim({"--serial", "12345678"});
  testing::WriteFile(files.File("regs.def"), "R1 = 5\n");
  testing::WriteFile(files.File("gone-regs.cfg"), "[REGS]\nFILE $regs.def\nFILE $gone.def\n");
  struct Case {
    const char* what;
    std::string config;
    std::string named;
    const char* code;
  };
  const Case cases[] = {
      {"missing configuration file", files.File("nowhere.cfg"),
       "cannot read the configuration file " + files.File("nowhere.cfg") + ": " + std::strerror(ENOENT), "-4010: "},
      {"missing register file", files.File("gone-regs.cfg"),
       "cannot read the register file " + files.File("gone.def") + " (FILE $gone.def in " + files.File("gone-regs.cfg") +
           "): " + std::strerror(ENOENT),
       "-4011: "},
  };
  for (const Case& c : cases) {
    CliResult r = Cli({"--ip", "10.0.0.2", "--host", "", "--config", c.config, "transmit"});
    EXPECT_EQ(r.exitStatus, 4) << c.what << "\n" << r.err;
    // The box's own message stays as it was; the details line names the file.
    EXPECT_TRUE(r.ErrHas("Error: Transfer failed!")) << c.what << "\n" << r.err;
    ASSERT_GE(r.ErrLines().size(), 2u) << c.what << "\n" << r.err;
    EXPECT_EQ(r.ErrLines()[r.ErrLines().size() - 2], "transmit failed while writing the setup: " + c.named)
        << c.what << "\n" << r.err;
    EXPECT_EQ(r.ErrLines().back().rfind(c.code, 0), 0u) << c.what << "\n" << r.err;
  }
}

}  // namespace
}  // namespace zev
