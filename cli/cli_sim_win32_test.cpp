// zevlink-cli in-process against the simulated box: what depends on the
// settings living in the registry.

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_fixture.h"
#include "cli/cli_options.h"
#include "cli/cli_program.h"
#include "cli/cli_program_testing.h"
#include "link/loader_link.h"
#include "tests/support/sim_channel.h"
#include "text/wide_text.h"

// Last: the dialog framework's names (MB_OK, ...) are macros after it.
#include <windows.h>

namespace zev::testing {
namespace {

// The help shown on Windows must name the settings' registry key, the program's folder and the
// \\.\COMn device form, and must contain none of the words that belong to the POSIX settings file,
// its folders or the [Ports] map.
TEST(CliHelpOnWindows, NamesTheRegistryKeyAndTheProgramsFolderAndNoLinuxPlace) {
  const std::string help = cli::HelpText();
  EXPECT_NE(help.find("Settings: registry key HKEY_CURRENT_USER\\Software\\Quorvex\\zevlink\\ZEV5 ARM11.\n"),
            std::string::npos)
      << help;
  for (const char* wanted : {"%ZEVLINK_FILES%", "the folder that holds zevlink-cli.exe", "\\\\.\\COMn"}) {
    EXPECT_NE(help.find(wanted), std::string::npos) << wanted;
  }
  for (const char* linux : {"XDG", ".config", ".local", "share/zevlink", "PREFIX", "zevlink.ini", "[Ports]", "/dev/",
                            "$ZEVLINK_FILES", "settings file", "TERM="}) {
    EXPECT_EQ(help.find(linux), std::string::npos) << linux;
  }
}

using CliOnSimulatedBox = AppTest;

// Runs the program once on a fresh simulated box and returns its exit status. Standard input
// always reports its end, so no question can be answered yes, and standard output is dropped. Only
// standard error comes back, through `err`.
int RunCli(const std::vector<std::string>& args, std::string& err) {
  SimChannel box;
  EXPECT_TRUE(box.Started()) << box.Error();
  std::ostringstream out, errStream;
  cli::CliIo io{out, errStream, false, false, [] { return std::optional<std::string>(); }};
  const int status = cli::CliMainOnChannel(box, args, io);
  err = errStream.str();
  return status;
}

// The key in the help is built from the test's own registry root, so the help names the store the
// run really writes to. Saving the COM2 choice stores ComPort=1 there.
TEST_F(CliOnSimulatedBox, HelpNamesTheKeyThatSaveWritesTo) {
  const std::string key = "HKEY_CURRENT_USER\\" + m_registryRoot + "\\Quorvex\\zevlink\\ZEV5 ARM11";
  EXPECT_NE(cli::HelpText().find("Settings: registry key " + key + ".\n"), std::string::npos) << cli::HelpText();
  std::string err;
  EXPECT_EQ(RunCli({"-p", "COM2", "-b", "115200", "--save", "connect"}, err), 0) << err;
  EXPECT_NE(RegistryTreeAsIni(m_registryRoot + "\\Quorvex\\zevlink").find("[ZEV5 ARM11]\nBaudrate=4\nComPort=1\n"),
            std::string::npos)
      << ReadIni();
}

TEST_F(CliOnSimulatedBox, SaveThatCannotWriteNamesTheKeyAndTheRegistrysCause) {
  // The registry keeps no lasting key under a volatile one: the store's
  // keys cannot be made below this root.
  HKEY root = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, WideFromUtf8(m_registryRoot).c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                            KEY_WRITE, nullptr, &root, nullptr),
            ERROR_SUCCESS);
  // Only the handle is closed: the volatile root stays in place for the run that follows.
  RegCloseKey(root);
  std::string err;
  // Status 1: a failed save fails the run even though connect would pass. The message names the
  // store's base key, the ZEV5 ARM11 subkey that could not be opened, and the registry's error
  // code.
  EXPECT_EQ(RunCli({"-p", "COM2", "-b", "115200", "--save", "connect"}, err), 1) << err;
  const std::string base = "HKEY_CURRENT_USER\\" + m_registryRoot + "\\Quorvex\\zevlink";
  EXPECT_NE(err.find("zevlink-cli: --save: the settings could not be written to " + base + ": the key " + base +
                     "\\ZEV5 ARM11 cannot be opened for writing (error " +
                     std::to_string(ERROR_CHILD_MUST_BE_VOLATILE)),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace zev::testing
