// zevlink-cli's verify, backup and restore, the real executable against
// zev5-sim on a pseudo-terminal: a box saved, erased and brought back.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/sha256.h"
#include "tests/support/cli_box_fixture.h"
#include "tests/support/scripted_channel.h"

namespace zev {
namespace {

using testing::CliResult;

// The lines of a backup file.
std::vector<std::string> FileLines(const std::string& text) {
  std::vector<std::string> lines;
  // Splits on '\n' without keeping the newlines, and a final newline adds no empty line: "a\nb\n"
  // gives {"a", "b"}, "a\n\nb" gives {"a", "", "b"}, and "" gives no lines.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // With no newline left, the rest of the text was just taken as the last line, so `at` jumps to
    // the end to stop the loop.
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// `backup` (a file backup wrote) with its header replaced by `header`, as
// S0 records of 64 bytes.
std::string WithHeader(const std::string& backup, const std::string& header) {
  std::string text;
  // The new header is cut into 64-byte pieces, each its own S0 record at address {0, 0}: a
  // 150-byte header gives records of 64, 64 and 22 bytes, and an empty header gives none.
  for (size_t at = 0; at < header.size(); at += 64) {
    const std::string part = header.substr(at, 64);
    text += testing::SRecordLine('0', {0, 0}, testing::Bytes(part.begin(), part.end()));
  }
  for (const std::string& line : FileLines(backup)) {
    // Every old S0 record and every empty line is dropped; the data records keep their order, each
    // ended again with '\n'.
    if (!line.empty() && line.rfind("S0", 0) != 0) text += line + "\n";
  }
  return text;
}

std::string HeaderAt(const std::string& serial, const std::string& time) {
  // The header carries no data_sha256 field; a case that needs one appends it to the returned
  // string.
  return "zevlink-backup/1 program=zevlink-cli version=1.02 SN=" + serial + " time=" + time +
         " spans=01008000+4000,01040000+C0000";
}

class FlashBackupEndToEnd : public testing::CliBoxTest {};

TEST_F(FlashBackupEndToEnd, BackupEraseRestoreVerify) {
  StartSim({"--serial", "20012345"});
  PutMaintenanceFiles();
  CliResult r = Cli({"update", "verify"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << r.out;

  // The backup lives in the fixture's state folder beside the box's own state.
  const std::string file = state.File("box.s19");
  r = Cli({"backup", file});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Backup: Writing " + file + " ... passed!")) << r.out;

  r = Cli({"--yes", "erase"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  r = Cli({"verify"});
  // After the erase the flash no longer holds the image, so verify fails with exit status 1 and
  // names the first differing byte.
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_TRUE(r.OutHas("Verify: Flash differs from ZVFWIMG5.102!")) << r.out;
  EXPECT_NE(r.err.find("first difference at 0x01040000: expected 0xAA, found 0xFF"), std::string::npos) << r.err;

  // No one to answer the question (standard input is /dev/null): nothing is erased or programmed.
  r = Cli({"restore", file});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  ASSERT_FALSE(r.ErrLines().empty());
  EXPECT_EQ(r.ErrLines()[0].rfind("zevlink-cli: Restore the backup of box SN 20012345 taken ", 0), 0u) << r.err;
  EXPECT_TRUE(r.ErrHas("zevlink-cli: answered No: standard input is not a terminal; give --yes to restore")) << r.err;
  EXPECT_FALSE(r.OutHas("Restore: Erasing Flash ...")) << r.out;
  EXPECT_EQ(FlashByte(0x1040000), 0xFF);
  // Started again so the next command has a box to talk to after the flash was read.
  StartSim();

  r = Cli({"--yes", "restore", file, "verify", "current"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Restore: Programming Flash ... passed!")) << r.out;
  EXPECT_TRUE(r.OutHas("Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << r.out;
  EXPECT_EQ(r.OutLines().back(), "Starting firmware please wait....");
  EXPECT_EQ(Box().StoredFirmwareValue(), 0x2966);
}

// Box 20012345 is saved; box 20099999, updated and set up, is the one the
// backup is then tried on.
class RestoreOnAnotherBox : public FlashBackupEndToEnd {
 protected:
  void SetUp() override {
    // The base fixture's SetUp runs first, so its folders and files exist before the maintenance
    // files are put there.
    FlashBackupEndToEnd::SetUp();
    PutMaintenanceFiles();
    StartSim({"--serial", "20012345"});
    CliResult r = Cli({"update", "backup", saved});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    sim->Stop();
    // Without the saved box's state file, the next start begins a new box with the other serial
    // instead of reloading box 20012345.
    std::filesystem::remove(state.File("box.state"));

    StartSim(kOtherBox);
    r = Cli({"--ip", "10.0.0.2", "--mask", "255.255.255.0", "--gateway", "10.0.0.1", "--host", "10.0.0.9", "--config",
             "target.cfg", "update", "transmit"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The state after update and transmit is what each test compares against to show that a
    // refused or declined restore touched nothing.
    before = BoxState();
    ASSERT_NE(before, "");
    // Restarted because reading the state above leaves no simulator running for the test's first
    // command.
    StartSim(kOtherBox);
  }

  // These members are set when the fixture is built, before SetUp runs, so SetUp can already use
  // them.
  const std::vector<std::string> kOtherBox = {"--serial", "20099999"};
  const std::string saved = state.File("20012345.s19");
  std::string before;
};

TEST_F(RestoreOnAnotherBox, IsRefusedAndLeavesTheBoxAsItWas) {
  CliResult r = Cli({"--yes", "restore", saved});
  // Without --other-box a backup of a different serial is refused with exit status 4, before any
  // erase.
  EXPECT_EQ(r.exitStatus, 4) << r.err;
  EXPECT_TRUE(r.OutHas("Restore: " + saved + " is the backup of another box!")) << r.out;
  EXPECT_FALSE(r.OutHas("Restore: Erasing Flash ...")) << r.out;
  EXPECT_NE(r.err.find("is the backup of box SN 20012345 taken "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not of the connected box SN 20099999: give --other-box"), std::string::npos) << r.err;
  EXPECT_EQ(BoxState(), before);
}

TEST_F(RestoreOnAnotherBox, WithOtherBoxItAsksAndWithoutAnAnswerItErasesNothing) {
  // Standard input is /dev/null: no one can answer.
  CliResult r = Cli({"--other-box", "restore", saved});
  EXPECT_EQ(r.exitStatus, 1) << r.err;
  ASSERT_GE(r.ErrLines().size(), 2u) << r.err;
  const std::string question = r.ErrLines()[0];
  EXPECT_EQ(question.rfind("zevlink-cli: Restore the backup of box SN 20012345 taken ", 0), 0u) << question;
  // Box 20012345 had no setup: the question says that the box is left without one.
  const std::string noSetup = " into box SN 20099999, which holds no network setup: the box is left without one ?";
  // Guards the substr below: a question shorter than the expected ending would make the start
  // position past its end.
  ASSERT_GE(question.size(), noSetup.size());
  EXPECT_EQ(question.substr(question.size() - noSetup.size()), noSetup);
  EXPECT_EQ(r.ErrLines()[1], "zevlink-cli: answered No: standard input is not a terminal; give --yes to restore");
  EXPECT_EQ(r.ErrLines().back(), "restore failed: Restore was declined; nothing was erased");
  EXPECT_EQ(BoxState(), before);

  // The declined run left the box untouched, so the same box is started again for the restore that
  // is allowed.
  StartSim(kOtherBox);
  r = Cli({"--other-box", "--yes", "restore", saved, "verify"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.OutHas("Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << r.out;
  // The setup record of this box is gone: the other box had none.
  EXPECT_EQ(FlashByte(0x1008000 + 8), 0xFF);
}

// Box 20012345, set up with 10.0.0.7 and saved; box 20099999 with a setup
// of its own (10.0.0.2) is the one the backup goes into.
class RestoreSetUpBoxOnAnotherBox : public FlashBackupEndToEnd {
 protected:
  void SetUp() override {
    FlashBackupEndToEnd::SetUp();
    PutMaintenanceFiles();
    StartSim({"--serial", "20012345"});
    CliResult r = Cli({"--ip", "10.0.0.7", "--mask", "255.255.255.0", "--gateway", "10.0.0.1", "--host", "10.0.0.9",
                       "--config", "a.cfg", "update", "transmit", "backup", saved});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Read right after the backup, so it is box 20012345's record as the backup holds it.
    savedSetup = SetupRecordBytes();
    std::filesystem::remove(state.File("box.state"));

    StartSim(kOtherBox);
    r = Cli({"--ip", "10.0.0.2", "--mask", "255.255.255.0", "--gateway", "10.0.0.1", "--host", "10.0.0.9", "--config",
             "b.cfg", "update", "transmit"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // The other box's own record after its transmit; its first eight bytes are the MAC field the
    // restore has to keep.
    ownSetup = SetupRecordBytes();
    StartSim(kOtherBox);
  }
  // The box's setup record, once the simulator has stopped.
  std::vector<uint8_t> SetupRecordBytes() {
    const zev5sim::Device box = Box();
    std::vector<uint8_t> bytes;
    // Reads the record's 104 bytes one at a time from the box's stored flash.
    for (uint32_t i = 0; i < 104; ++i) bytes.push_back(box.FlashByte(0x1008000 + i));
    return bytes;
  }

  const std::vector<std::string> kOtherBox = {"--serial", "20099999"};
  const std::string saved = state.File("20012345.s19");
  std::vector<uint8_t> savedSetup, ownSetup;
};

TEST_F(RestoreSetUpBoxOnAnotherBox, TheBoxKeepsItsOwnMacAddressAndTheQuestionNamesTheIpAddressItGets) {
  CliResult r = Cli({"--other-box", "--yes", "restore", saved, "verify"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  ASSERT_FALSE(r.ErrLines().empty());
  EXPECT_NE(r.ErrLines()[0].find(" into box SN 20099999, with the network setup of box SN 20012345 (IP address "
                                 "10.0.0.7) and the MAC address of the connected box SN 20099999 ?"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(r.OutHas("Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << r.out;
  const std::vector<uint8_t> setup = SetupRecordBytes();
  // This box's MAC field, as transmit wrote it; the rest is the saved box's.
  EXPECT_EQ(std::vector<uint8_t>(setup.begin(), setup.begin() + 8),
            std::vector<uint8_t>(ownSetup.begin(), ownSetup.begin() + 8));
  // Pins the exact MAC bytes, so the check also fails if transmit wrote a different field.
  EXPECT_EQ(std::vector<uint8_t>(setup.begin(), setup.begin() + 8),
            (std::vector<uint8_t>{0x02, 0xE5, 0xA7, 0x20, 0x09, 0x99, 0xFF, 0xFF}));
  EXPECT_EQ(std::vector<uint8_t>(setup.begin() + 8, setup.end()),
            std::vector<uint8_t>(savedSetup.begin() + 8, savedSetup.end()));
}

TEST_F(RestoreSetUpBoxOnAnotherBox, FirmwareOnlyKeepsTheBoxsSetup) {
  // The firmware goes: the restore has to bring it back.
  CliResult r = Cli({"--yes", "erase"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  StartSim(kOtherBox);
  r = Cli({"--yes", "transmit", "--ip", "10.0.0.2", "--mask", "255.255.255.0", "--gateway", "10.0.0.1", "--host",
           "10.0.0.9", "--config", "b.cfg"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // Transmit must have rebuilt the box's own setup exactly, or the final comparison would prove
  // nothing about --firmware-only.
  ASSERT_EQ(SetupRecordBytes(), ownSetup);
  StartSim(kOtherBox);

  r = Cli({"--other-box", "--firmware-only", "--yes", "restore", saved, "verify"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_NE(r.err.find("Restore the firmware alone from the backup of box SN 20012345 taken "), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(", keeping the box's own network setup and MAC address ?"), std::string::npos) << r.err;
  EXPECT_TRUE(r.OutHas("Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << r.out;
  EXPECT_EQ(SetupRecordBytes(), ownSetup);
}

TEST_F(FlashBackupEndToEnd, OneBackupOnSeveralPortsNeedsFirmwareOnly) {
  const std::string file = state.File("box.s19");
  // box.s19 is never written in this test and neither port is a box: the two ports alone make the
  // command line refused with exit status 2.
  CliResult r = testing::RunCli({"--port", "/dev/null", "--port", "/dev/zero", "--yes", "restore", file},
                                config.Path());
  EXPECT_EQ(r.exitStatus, 2) << r.err;
  EXPECT_NE(r.err.find("restore on several boxes would give every box the one network setup of the backup: give "
                       "--firmware-only"),
            std::string::npos)
      << r.err;
}

// A backup whose header is damaged, or whose data is not what its header
// says, is refused before anything is erased.
TEST_F(FlashBackupEndToEnd, ADamagedBackupIsRefusedBeforeAnythingIsErased) {
  StartSim({"--serial", "20012345"});
  PutMaintenanceFiles();
  const std::string file = state.File("box.s19");
  CliResult r = Cli({"update", "backup", file});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // A valid backup is taken first, and each case below swaps only its header, so the data records
  // stay as the box wrote them.
  const std::string backup = testing::ReadFile(file);
  StartSim();
  const std::string before = BoxState();

  struct Case {
    const char* what;
    std::string header;
    const char* reason;
  } cases[] = {
      {"a time that never was", HeaderAt("20012345", "2026-02-30T25:61:00Z"), "time is no real time in UTC"},
      {"29 February of a year that is no leap year", HeaderAt("20012345", "2026-02-29T12:00:00Z"),
       "time is no real time in UTC"},
      {"a digest of other data", HeaderAt("20012345", "2026-02-28T12:00:00Z") + " data_sha256=" + std::string(64, '0'),
       "does not match the data_sha256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is rewritten for each case and the box restarted, since reading its state stopped
    // it.
    testing::WriteFile(file, WithHeader(backup, c.header));
    StartSim();
    r = Cli({"--json", "--yes", "restore", file});
    EXPECT_EQ(r.exitStatus, 4) << r.err;
    const testing::JsonDocument doc = Json(r);
    // The second entry of "commands" is taken as the restore's record; its step and reason show
    // where it stopped.
    const testing::JsonDocument& restore = doc.at("commands")[1];
    EXPECT_EQ(restore.at("step"), "reading the backup file");
    EXPECT_NE(restore.at("reason").get<std::string>().find(c.reason), std::string::npos) << r.out;
    EXPECT_EQ(BoxState(), before);
  }

  // A header from before the digest is taken, with a word that the data
  // cannot be checked, also when the question is answered by --yes.
  testing::WriteFile(file, WithHeader(backup, HeaderAt("20012345", "2024-02-29T12:00:00Z")));
  StartSim();
  r = Cli({"--yes", "restore", file, "verify"});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_TRUE(r.ErrHas("zevlink: Restore: the data of " + file +
                       " cannot be checked: it gives no data_sha256 (written before backups did)"))
      << r.err;
}

TEST_F(FlashBackupEndToEnd, TheRecordNamesTheFileWithTheDigestOfItsBytes) {
  StartSim({"--serial", "20012345"});
  PutMaintenanceFiles();
  const std::string file = state.File("box.s19");
  CliResult r = Cli({"--json", "update", "backup", file});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The digest is taken over the bytes read back from disk, so the record has to hash exactly what
  // was written.
  const std::string digest = Sha256Hex(testing::ReadFile(file));
  testing::JsonDocument doc = Json(r);
  EXPECT_EQ(doc.at("commands")[2].at("file").at("path"), file);
  EXPECT_EQ(doc.at("commands")[2].at("file").at("sha256"), digest);

  StartSim();
  // The restore's record must name the same file with the same digest, since it read the same
  // bytes.
  r = Cli({"--json", "--yes", "restore", file});
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  doc = Json(r);
  EXPECT_EQ(doc.at("commands")[1].at("file").at("path"), file);
  EXPECT_EQ(doc.at("commands")[1].at("file").at("sha256"), digest);

  // Nothing read: no digest.
  StartSim();
  // The file was never written: the restore fails with exit status 4 and its record has null for
  // the digest because no bytes were read.
  r = Cli({"--json", "--yes", "restore", state.File("missing.s19")});
  EXPECT_EQ(r.exitStatus, 4) << r.err;
  doc = Json(r);
  EXPECT_TRUE(doc.at("commands")[1].at("file").at("sha256").is_null()) << r.out;
}

}  // namespace
}  // namespace zev
