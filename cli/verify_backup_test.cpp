// verify, backup and restore run by zevlink-cli in-process, on the
// simulated box: the exit status and the lines printed.

#include "cli/verify_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_fixture.h"
#include "cli/cli_run.h"
#include "cli/json.h"
#include "firmware/flash_layout.h"
#include "link/loader_link.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/sim_channel.h"
#include "tests/support/text_lines.h"

namespace zev::testing {
namespace {

TEST(FlashCommandLine, BackupAndRestoreTakeAFileEach) {
  cli::ParseResult r = cli::ParseCliOptions({"backup", "a.s19", "verify", "restore", "b.s19", "current"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.commands, (std::vector<cli::Command>{cli::Command::kBackup, cli::Command::kVerify,
                                                           cli::Command::kRestore, cli::Command::kCurrent}));
  EXPECT_EQ(r.options.backupFile, "a.s19");
  EXPECT_EQ(r.options.restoreFile, "b.s19");

  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"backup"}, "backup needs a file name"},
      {{"restore", "--yes"}, "restore needs a file name"},
      {{"backup", ""}, "backup needs a file name"},
      {{"backup", "a", "backup", "b"}, "backup given twice"},
  };
  for (const Case& c : cases) {
    const cli::ParseResult bad = cli::ParseCliOptions(c.args);
    EXPECT_EQ(bad.error.rfind(c.error, 0), 0u) << bad.error;
  }
}

// Settings and maintenance files in the test's own directories, and a
// simulated box behind the process's link.
class FlashCommandsOnSimulatedBox : public AppTest {
 protected:
  void StartBox(const std::vector<std::string>& args = {}) {
    wire.reset();  // the link goes back to its own channel before the next box takes its place
    box = std::make_unique<SimChannel>(args);
    ASSERT_TRUE(box->Started()) << box->Error();
    wire = std::make_unique<ScopedLinkChannel>(*box);
  }
  void TearDown() override {
    wire.reset();
    AppTest::TearDown();
  }

  // Firmware 1.02 in the maintenance directory and in the box.
  void InstallFirmware() {
    const std::vector<ImageRecord> records = ImageRecords(2);
    WriteFile(m_files.File("ZVFWIMG5.102"), ImageText(records));
    for (const ImageRecord& r : records) ASSERT_TRUE(box->Box().PutFlash(r.address, r.data));
    ASSERT_TRUE(box->Box().PutFlash(kValidMarkerAddress, {0xAA, 0x55, 0x55, 0xAA}));
  }

  int Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", "/dev/ttyZEV0", "--speed", "115200"});
    std::ostringstream o, e;
    cli::CliIo io{o, e, false, false, [] { return std::optional<std::string>(); }};
    const int exit = cli::CliMain(args, io);
    out = Lines(o.str());
    err = Lines(e.str());
    outText = o.str();
    errText = e.str();
    return exit;
  }

  std::unique_ptr<SimChannel> box;
  std::unique_ptr<ScopedLinkChannel> wire;
  // The first line after Connect's pass line and the box it printed.
  size_t AfterConnect() const {
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].rfind("MAC:", 0) == 0) return i + 1;
    }
    return out.size();
  }

  std::vector<std::string> out, err;
  std::string outText, errText;
  TempDir work;
};

TEST_F(FlashCommandsOnSimulatedBox, VerifyPassesOnTheNewestImageAndHandsTheBoxBack) {
  StartBox();
  InstallFirmware();
  ASSERT_EQ(Cli({"verify"}), 0) << errText;
  ASSERT_GE(out.size(), 5u);
  ASSERT_LT(AfterConnect(), out.size());
  EXPECT_EQ(out[AfterConnect()], "Verify: Reading Flash ...");
  EXPECT_TRUE(HasLine(out, "Verify: Reading Flash ... ( 100% )")) << outText;
  EXPECT_EQ(out[out.size() - 2], "Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)");
  EXPECT_EQ(out.back(), "Starting firmware please wait....");
  EXPECT_EQ(errText, "");
  EXPECT_FALSE(LoaderLink::Instance().IsOpen());
  EXPECT_FALSE(box->SessionOpen());
}

TEST_F(FlashCommandsOnSimulatedBox, VerifySaysClearlyWhereTheBoxDiffers) {
  StartBox();
  InstallFirmware();
  const uint32_t address = 0x1080003;
  const uint8_t expected = box->Box().FlashByte(address);
  ASSERT_TRUE(box->Box().PutFlash(address, {static_cast<uint8_t>(expected & 0x0F)}));
  ASSERT_NE(expected & 0x0F, expected);

  EXPECT_EQ(Cli({"verify", "current"}), 1);
  EXPECT_TRUE(HasLine(out, "Verify: Flash differs from ZVFWIMG5.102!")) << outText;
  EXPECT_FALSE(HasLine(out, "Reading current versions, please wait."));  // the run stops at the failure
  EXPECT_EQ(out.back(), "Starting firmware please wait....");
  char bytes[40];
  std::snprintf(bytes, sizeof bytes, "expected 0x%02X, found 0x%02X", expected, expected & 0x0F);
  const std::string line = "verify failed while comparing flash with " + m_files.File("ZVFWIMG5.102") +
                           ": the box differs from the image: first difference at 0x01080003: " + bytes;
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), line);
}

TEST_F(FlashCommandsOnSimulatedBox, VerifyExitStatusForFilesAndConnection) {
  struct Case {
    const char* what;
    std::vector<std::string> simArgs;
    const char* image;  // ZVFWIMG5.102's text, or none
    int exit;
    const char* errPart;
  } cases[] = {
      {"no image", {}, nullptr, 4, "verify failed while finding the firmware image: no firmware image: looked for"},
      {"a bad image", {}, "S3090108000001020304E3\r\n\r\n", 4,
       "verify failed while reading the firmware image: "},
      {"no box", {"--silent"}, "S3090108000001020304E3\r\n", 3, "-3001: the box did not answer"},
      {"a box that stops answering reads", {"--silent-command", "e"}, "S3090108000001020304E3\r\n", 1,
       "verify failed while reading flash at 0x01040000\n-3001: the box did not answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(m_files.File("ZVFWIMG5.102"));
    if (c.image != nullptr) WriteFile(m_files.File("ZVFWIMG5.102"), std::string(c.image));
    StartBox(c.simArgs);
    EXPECT_EQ(Cli({"verify"}), c.exit) << errText;
    EXPECT_NE(errText.find(c.errPart), std::string::npos) << errText;
  }
}

TEST_F(FlashCommandsOnSimulatedBox, BackupThenRestoreThenVerify) {
  StartBox();
  InstallFirmware();
  ASSERT_TRUE(box->Box().PutFlash(0x1008000, PatternBytes(5, 104)));
  const std::string file = work.File("box.s19");

  ASSERT_EQ(Cli({"backup", file}), 0) << errText;
  ASSERT_LT(AfterConnect(), out.size());
  EXPECT_EQ(out[AfterConnect()], "Backup: Reading Flash ...");
  EXPECT_TRUE(HasLine(out, "Backup: Reading Flash ... ( 50% )")) << outText;
  EXPECT_TRUE(HasLine(out, "Backup: Writing " + file + " ... passed!")) << outText;
  EXPECT_EQ(errText, "");

  for (const uint32_t sector : kEraseSectors) {
    ASSERT_TRUE(box->Box().PutFlash(sector, std::vector<uint8_t>(16, 0)));
  }
  ASSERT_EQ(Cli({"restore", file, "verify"}), 0) << errText;
  const std::vector<std::string> expected = {"Restore: Reading " + file + " ...", "Restore: Erasing Flash ...",
                                             "Restore: Programming Flash ..."};
  ASSERT_GE(out.size(), AfterConnect() + 3);
  const auto first = out.begin() + static_cast<std::ptrdiff_t>(AfterConnect());
  EXPECT_EQ(std::vector<std::string>(first, first + 3), expected);
  EXPECT_TRUE(HasLine(out, "Restore: Programming Flash ... ( 100% )")) << outText;
  EXPECT_TRUE(HasLine(out, "Restore: Programming Flash ... passed!"));
  EXPECT_TRUE(HasLine(out, "Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)"));
  EXPECT_EQ(box->Box().FlashByte(0x100C000), 0x00);  // not a sector a backup covers
  EXPECT_EQ(box->Box().FlashByte(0x1008000), PatternBytes(5, 104)[0]);
}

TEST_F(FlashCommandsOnSimulatedBox, FailuresNameStepAddressAndCode) {
  StartBox({"--fail-erase", "0x1080000"});
  InstallFirmware();
  const std::string file = work.File("box.s19");
  ASSERT_EQ(Cli({"backup", file}), 0) << errText;

  EXPECT_EQ(Cli({"restore", file}), 1);
  EXPECT_TRUE(HasLine(out, "Restore: Erasing Flash ... failed!")) << outText;
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err[err.size() - 2], "restore failed while erasing the sector at 0x01080000");
  EXPECT_EQ(err.back(), "-4006: the box could not erase a flash sector");

  // Programming stops at the first failing block; the marker never goes in.
  StartBox({"--fail-program", "0x1080010"});
  InstallFirmware();
  ASSERT_EQ(Cli({"backup", file}), 0) << errText;
  EXPECT_EQ(Cli({"restore", file}), 1);
  ASSERT_GE(err.size(), 2u);
  EXPECT_EQ(err[err.size() - 2], "restore failed while programming flash at 0x01080000");
  EXPECT_EQ(err.back(), "-4007: the box could not program flash");
  EXPECT_EQ(box->Box().FlashByte(kValidMarkerAddress), 0xFF);
}

TEST_F(FlashCommandsOnSimulatedBox, FileProblemsExitFourAndLeaveTheBoxAlone) {
  StartBox();
  InstallFirmware();
  WriteFile(work.File("bad.s19"), std::string("S3090110000001020304DB\nS70500000000FA\n"));
  EXPECT_EQ(Cli({"restore", work.File("bad.s19")}), 4);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "restore failed while reading the backup file: " + work.File("bad.s19") +
                            ": line 1: 0x01100000 (4 bytes) lies outside the sectors a backup covers");
  EXPECT_EQ(box->RequestsWithCode('g'), 0);
  EXPECT_EQ(box->RequestsWithCode('h'), 0);

  EXPECT_EQ(Cli({"backup", work.File("no/such/dir/box.s19")}), 4);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back().rfind("backup failed while writing the backup file: cannot create a file in ", 0), 0u)
      << errText;
  EXPECT_EQ(box->RequestsWithCode('e'), 0);
}

TEST_F(FlashCommandsOnSimulatedBox, JsonRecordsTheCommandsByName) {
  StartBox();
  InstallFirmware();
  ASSERT_EQ(Cli({"--json", "backup", work.File("box.s19"), "verify"}), 0) << errText;
  std::optional<cli::JsonValue> doc = cli::JsonReader::Parse(outText);
  ASSERT_TRUE(doc.has_value()) << outText;
  const cli::JsonValue::Array& commands = (*doc)["commands"].AsArray();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1]["name"].AsString(), "backup");
  EXPECT_EQ(commands[2]["name"].AsString(), "verify");
  EXPECT_EQ(commands[2]["result"].AsString(), "passed");
  EXPECT_EQ(commands[2]["status"].AsString(), "Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)");
}

}  // namespace
}  // namespace zev::testing
