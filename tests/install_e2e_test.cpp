// zevlink-cli installed as `cmake --install` puts it into a prefix, run
// against zev5-sim: it finds the maintenance files in PREFIX/share/zevlink
// without being told where they are, ahead of any lying next to it, and
// the user's own ahead of those.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/json_document.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::JsonDocument;
using testing::ParseJson;
using testing::CliResult;
using testing::ScopedEnv;
using testing::RunCli;
using testing::SimProcess;
using testing::TempDir;
using testing::WriteFile;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

TEST(InstalledEndToEnd, FindsTheMaintenanceFilesInThePrefixShareDirectory) {
  TempDir prefix, dataHome, config, state;
  const std::string install = Quoted(ZEV_CMAKE_COMMAND) + " --install " + Quoted(ZEV_BINARY_DIR) + " --prefix " +
                              Quoted(prefix.Path()) + " --component cli >/dev/null";
  ASSERT_EQ(std::system(install.c_str()), 0) << install;
  const std::string cliPath = prefix.File("bin/zevlink-cli");
  ASSERT_EQ(access(cliPath.c_str(), X_OK), 0) << cliPath;
  EXPECT_TRUE(std::filesystem::is_regular_file(prefix.File("share/bash-completion/completions/zevlink-cli")));
  EXPECT_TRUE(std::filesystem::is_regular_file(prefix.File("share/man/man1/zevlink-cli.1.gz")));

  const std::string share = prefix.File("share/zevlink");
  const std::string userDir = dataHome.File("zevlink");
  std::filesystem::create_directories(share);
  std::filesystem::create_directories(userDir);
  WriteFile(share + "/ZVFWIMG5.102", testing::FirmwareImage102(1));
  WriteFile(share + "/ZVLOGIC0.003", testing::JedecFile());
  // Older files in the place that comes later must not be taken.
  WriteFile(prefix.File("bin/ZVFWIMG5.100"), testing::FirmwareImage102(1));

  ScopedEnv cli("ZEVLINK_CLI", cliPath);
  ScopedEnv data("XDG_DATA_HOME", dataHome.Path());
  SimProcess sim({"--state", state.File("box.state"), "--serial", "20012345"});
  ASSERT_TRUE(sim.Started()) << sim.ErrorOutput();
  CliResult r = RunCli({"--port", sim.Port(), "--speed", "115200", "--json", "update"}, config.Path());
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  std::optional<JsonDocument> doc = ParseJson(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  EXPECT_EQ(doc->at("files").at("directory"), share);
  EXPECT_EQ(doc->at("files").at("firmware").at("path"), share + "/ZVFWIMG5.102");
  EXPECT_EQ(doc->at("after").at("firmware"), "1.02");
  EXPECT_EQ(doc->at("after").at("logic"), "0.03");

  // The help names the directory in use. The user's own files come before
  // the package's, even older ones: they are the user's choice.
  CliResult help = RunCli({"--help"}, config.Path());
  ASSERT_EQ(help.exitStatus, 0) << help.err;
  EXPECT_TRUE(help.OutHas("Maintenance files: " + share)) << help.out;
  WriteFile(userDir + "/ZVLOGIC0.001", testing::JedecFile());
  help = RunCli({"--help"}, config.Path());
  EXPECT_TRUE(help.OutHas("Maintenance files: " + userDir)) << help.out;
  // With no files anywhere but next to the program, those are taken.
  for (const std::string& file : {userDir + "/ZVLOGIC0.001", share + "/ZVFWIMG5.102", share + "/ZVLOGIC0.003"}) {
    std::filesystem::remove(file);
  }
  help = RunCli({"--help"}, config.Path());
  EXPECT_TRUE(help.OutHas("Maintenance files: " + prefix.File("bin"))) << help.out;
  // With none at all, the user's directory is named: the place to put them.
  std::filesystem::remove(prefix.File("bin/ZVFWIMG5.100"));
  help = RunCli({"--help"}, config.Path());
  EXPECT_TRUE(help.OutHas("Maintenance files: " + userDir)) << help.out;
}

}  // namespace
}  // namespace zev
