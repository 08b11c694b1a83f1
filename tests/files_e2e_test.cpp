// zevlink-cli against zev5-sim when a file it is told to read, or finds among
// the maintenance files, is a named pipe or a device: refused at once with
// the failure of a missing file, and nothing reaches the box.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/cli_box_fixture.h"
#include "tests/support/cli_process.h"
#include "tests/support/files.h"
#include "tests/support/json_document.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::JsonDocument;
using testing::CliResult;
using testing::SimProcess;
using testing::TempDir;

class FilesEndToEnd : public testing::CliBoxTest {};

TEST_F(FilesEndToEnd, TransmitRefusesAConfigurationOrRegisterFileThatIsNoRegularFile) {
  // A box that already holds a setup and a stored configuration.
  StartSim({"--serial", "12345678"});
  testing::WriteFile(files.File("regs.def"), "R1 = 5\n");
  testing::WriteFile(files.File("box.cfg"), "[REGS]\nFILE $regs.def\n");
  CliResult stored = Cli({"--ip", "10.0.0.2", "--host", "255.255.255.255", "--config", files.File("box.cfg"), "transmit"});
  ASSERT_EQ(stored.exitStatus, 0) << stored.err;
  const std::string before = BoxState();
  StartSim();

  ASSERT_TRUE(testing::MakeFifo(files.File("pipe.cfg")));
  ASSERT_TRUE(testing::MakeFifo(files.File("pipe.def")));
  testing::WriteFile(files.File("piped-regs.cfg"), "[REGS]\nFILE $regs.def\nFILE $pipe.def\n");
  struct Case {
    const char* what;
    std::string config;
    const char* lastErrStart;
  };
  const Case cases[] = {
      {"configuration file is a named pipe", files.File("pipe.cfg"), "-4010: "},
      {"configuration file is a device", "/dev/null", "-4010: "},
      {"a register file is a named pipe", files.File("piped-regs.cfg"), "-4011: "},
  };
  for (const Case& c : cases) {
    CliResult r = Cli({"--ip", "10.9.9.9", "--host", "255.255.255.255", "--config", c.config, "transmit"});
    EXPECT_EQ(r.exitStatus, 4) << c.what << "\n" << r.err;
    EXPECT_TRUE(r.OutHas("Writing setup data failed!")) << c.what << "\n" << r.out;
    EXPECT_TRUE(r.ErrHas("Error: Transfer failed!")) << c.what << "\n" << r.err;
    ASSERT_FALSE(r.ErrLines().empty()) << c.what;
    EXPECT_EQ(r.ErrLines().back().rfind(c.lastErrStart, 0), 0u) << c.what << ": " << r.ErrLines().back();
  }
  EXPECT_EQ(BoxState(), before) << "nothing was erased or programmed";
}

TEST_F(FilesEndToEnd, NamedPipesAmongTheMaintenanceFilesAreNoMaintenanceFiles) {
  testing::WriteFile(files.File("ZVFWIMG5.102"), testing::FirmwareImage102(1));
  testing::WriteFile(files.File("ZVLOGIC0.003"), testing::JedecFile());
  ASSERT_TRUE(testing::MakeFifo(files.File("ZVFWIMG5.105")));
  ASSERT_TRUE(testing::MakeFifo(files.File("zvlogic0.004")));

  // The newest real files are used, and the record hashes those.
  StartSim({"--serial", "20012345"});
  CliResult r = Cli({"--json", "update"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  JsonDocument doc = Json(r);
  EXPECT_EQ(doc.at("files").at("firmware").at("version"), "1.02");
  EXPECT_EQ(doc.at("files").at("firmware").at("path"), files.File("ZVFWIMG5.102"));
  EXPECT_EQ(doc.at("files").at("firmware").at("sha256").get<std::string>().size(), 64u);
  EXPECT_EQ(doc.at("files").at("logic").at("version"), "0.03");
  EXPECT_EQ(doc.at("after").at("firmware"), "1.02");
  EXPECT_EQ(doc.at("after").at("logic"), "0.03");
  sim->Stop();

  // With only a pipe for an image there is no image: the update fails as
  // for a missing file, before anything is erased.
  std::filesystem::remove(files.File("ZVFWIMG5.102"));
  std::filesystem::remove(state.File("box.state"));
  StartSim({"--serial", "20012345", "--firmware-value", "0x2965"});
  const std::string before = BoxState();
  StartSim();
  CliResult none = Cli({"update"});
  EXPECT_EQ(none.exitStatus, 4) << none.err;
  ASSERT_FALSE(none.ErrLines().empty());
  EXPECT_EQ(none.ErrLines().back().rfind("-4003: ", 0), 0u) << none.err;
  EXPECT_FALSE(none.OutHas("Firmware: Erasing Flash ..."));
  EXPECT_EQ(BoxState(), before);
}

// One stray logic file in the user's folder would hide the firmware that
// the package (or the machine) provides, and an update would bring new
// logic with old firmware: refused before the box is touched, both folders
// named. A folder named on the command line is taken as it is, and the
// update says which files it programs from where before it erases.
TEST_F(FilesEndToEnd, MaintenanceFilesSplitOverTwoFoldersAreRefusedBeforeTheBoxIsTouched) {
  TempDir prefix, data;
  std::filesystem::create_directories(prefix.File("bin"));
  const std::string cli = prefix.File("bin/zevlink-cli");
  std::filesystem::copy_file(testing::CliExecutable(), cli);
  const std::string share = prefix.File("share/zevlink");
  testing::WriteFile(share + "/ZVFWIMG5.102", testing::FirmwareImage102());
  testing::WriteFile(share + "/ZVLOGIC0.003", testing::JedecFile());
  testing::WriteFile(data.File("zevlink/zvlogic0.003"), testing::JedecFile());
  testing::ScopedEnv program("ZEVLINK_CLI", cli), xdg("XDG_DATA_HOME", data.Path()), named("ZEVLINK_FILES", "");
  StartSim({"--firmware-value", "0x2965", "--logic-value", "8002"});

  CliResult refused = testing::RunCli({"--port", sim->Port(), "--speed", "115200", "update"}, config.Path());
  EXPECT_EQ(refused.exitStatus, 4) << refused.err;
  EXPECT_NE(refused.err.find(data.File("zevlink") + " holds logic files (ZVLOGIC0.nnn) but no firmware images"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find(", while /"), std::string::npos) << "the other folder is named\n" << refused.err;
  EXPECT_FALSE(refused.OutHas("Firmware: Erasing Flash ...")) << refused.out;

  CliResult r = testing::RunCli({"--port", sim->Port(), "--speed", "115200", "--files", share, "update"}, config.Path());
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::vector<std::string> out = r.OutLines();
  const auto said = std::find(out.begin(), out.end(), "Firmware: " + share + "/ZVFWIMG5.102: 1.01 -> 1.02");
  const auto erased = std::find(out.begin(), out.end(), "Firmware: Erasing Flash ...");
  EXPECT_TRUE(said != out.end() && said < erased) << r.out;
  EXPECT_TRUE(r.OutHas("Logic: " + share + "/ZVLOGIC0.003: 0.02 -> 0.03")) << r.out;
  const zev5sim::Device box = Box();
  EXPECT_EQ(box.StoredFirmwareValue(), 0x2966);
}

// Nothing found: every folder the search looked in is named.
TEST_F(FilesEndToEnd, NoMaintenanceFilesNamesEveryFolderSearched) {
  TempDir data;
  testing::ScopedEnv xdg("XDG_DATA_HOME", data.Path()), named("ZEVLINK_FILES", "");
  StartSim();
  CliResult r = testing::RunCli({"--port", sim->Port(), "--speed", "115200", "update"}, config.Path());
  if (r.exitStatus == 0) GTEST_SKIP() << "this machine has maintenance files of its own";
  EXPECT_EQ(r.exitStatus, 4) << r.err;
  EXPECT_NE(r.err.find(" in " + data.File("zevlink") + ", /var/lib/zevlink"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zev
