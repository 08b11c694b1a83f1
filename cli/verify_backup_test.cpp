// verify, backup and restore run by zevlink-cli in-process, on the
// simulated box: the exit status and the lines printed.

#include "cli/verify_backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_fixture.h"
#include "cli/cli_program.h"
#include "cli/cli_program_testing.h"
#include "firmware/flash_layout.h"
#include "firmware/flash_readback.h"
#include "link/loader_link.h"
#include "resources/product_version.h"
#include "tests/support/files.h"
#include "tests/support/json_document.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_channel.h"
#include "tests/support/text_lines.h"

namespace zev::testing {
namespace {

TEST(FlashCommandLine, BackupAndRestoreTakeAFileEach) {
  // Commands keep the order given, and each file name is taken from the argument right after
  // backup or restore.
  cli::ParseResult r = cli::ParseCliOptions({"backup", "a.s19", "verify", "restore", "b.s19", "current"});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.options.commands, (std::vector<cli::Command>{cli::Command::kBackup, cli::Command::kVerify,
                                                           cli::Command::kRestore, cli::Command::kCurrent}));
  EXPECT_EQ(r.options.backupFile, "a.s19");
  EXPECT_EQ(r.options.restoreFile, "b.s19");
  EXPECT_FALSE(r.options.otherBox);
  EXPECT_TRUE(cli::ParseCliOptions({"--other-box", "restore", "b.s19"}).options.otherBox);
  // The flag is a plain switch: giving it any value is a parse error.
  EXPECT_EQ(cli::ParseCliOptions({"--other-box=1", "restore", "b.s19"}).error, "--other-box takes no value");

  // "--yes" after restore is not taken as its file name, and an empty file name counts as missing.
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
    // rfind(text, 0) == 0 holds only when the error begins with the expected text, so longer
    // messages still match.
    EXPECT_EQ(bad.error.rfind(c.error, 0), 0u) << bad.error;
  }
}

// Settings and maintenance files in the test's own directories, and a
// simulated box behind the process's link.
class FlashCommandsOnSimulatedBox : public AppTest {
 protected:
  // Replaces any earlier simulator, so each call starts a new box; the arguments go to the
  // simulator (for example --silent or --fail-erase).
  void StartBox(const std::vector<std::string>& args = {}) {
    box = std::make_unique<SimChannel>(args);
    ASSERT_TRUE(box->Started()) << box->Error();
  }

  // Firmware 1.02 in the maintenance directory and in the box.
  void InstallFirmware() {
    // The same records go both into the maintenance file and into the box's flash, so a verify
    // right after this passes.
    const std::vector<ImageRecord> records = ImageRecords(2);
    WriteFile(m_files.File("ZVFWIMG5.102"), ImageText(records));
    for (const ImageRecord& r : records) ASSERT_TRUE(box->Box().PutFlash(r.address, r.data));
    // The valid marker is written as well; without it the box's firmware would not count as valid.
    ASSERT_TRUE(box->Box().PutFlash(kValidMarkerAddress, {0xAA, 0x55, 0x55, 0xAA}));
  }

  // With `answers`, standard input is a terminal that gives them, one line
  // each, then its end.
  int Cli(std::vector<std::string> args, std::optional<std::vector<std::string>> answers = std::nullopt) {
    // Every run uses the same port and speed, so tests pass only the commands and options.
    args.insert(args.begin(), {"--port", "/dev/ttyZEV0", "--speed", "115200"});
    std::ostringstream o, e;
    size_t next = 0;
    // Standard input counts as a terminal only when answers were given; the reader hands them out
    // in order and then nullopt, which stands for the terminal ending.
    cli::CliIo io{o, e, false, answers.has_value(), [&]() -> std::optional<std::string> {
                    if (!answers || next >= answers->size()) return std::nullopt;
                    return (*answers)[next++];
                  }};
    // Both the split lines and the whole text are kept: lines for position checks, text for
    // substring checks and failure messages.
    const int exit = cli::CliMainOnChannel(*box, args, io);
    out = Lines(o.str());
    err = Lines(e.str());
    outText = o.str();
    errText = e.str();
    return exit;
  }

  std::unique_ptr<SimChannel> box;
  // The first line after Connect's pass line and the box it printed.
  size_t AfterConnect() const {
    // Connect's printout ends with the line starting "MAC:", so the command under test starts on
    // the next line.
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i].rfind("MAC:", 0) == 0) return i + 1;
    }
    // Without such a line this returns out.size(), which is why callers assert it is below
    // out.size() before indexing.
    return out.size();
  }

  std::vector<std::string> out, err;
  std::string outText, errText;
  TempDir work;
};

TEST_F(FlashCommandsOnSimulatedBox, VerifyPassesOnTheNewestImageAndHandsTheBoxBack) {
  StartBox();
  InstallFirmware();
  // After a pass the run ends by starting the box's firmware, and both the port and the session
  // are closed.
  ASSERT_EQ(Cli({"verify"}), 0) << errText;
  ASSERT_GE(out.size(), 5u);
  ASSERT_LT(AfterConnect(), out.size());
  // The first line after connect is the progress line without a percentage; later lines repeat it
  // with one.
  EXPECT_EQ(out[AfterConnect()], "Verify: Reading Flash ...");
  EXPECT_TRUE(HasLine(out, "Verify: Reading Flash ... ( 100% )")) << outText;
  EXPECT_EQ(out[out.size() - 2], "Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)");
  EXPECT_EQ(out.back(), "Starting firmware please wait....");
  EXPECT_EQ(errText, "");
  EXPECT_FALSE(box->IsOpen());
  EXPECT_FALSE(box->SessionOpen());
}

TEST_F(FlashCommandsOnSimulatedBox, VerifySaysClearlyWhereTheBoxDiffers) {
  StartBox();
  InstallFirmware();
  const uint32_t address = 0x1080003;
  // Keeps only the low four bits of the byte, e.g. 0x5A becomes 0x0A; the ASSERT_NE rejects a byte
  // whose high bits are already zero, where nothing would change.
  const uint8_t expected = box->Box().FlashByte(address);
  ASSERT_TRUE(box->Box().PutFlash(address, {static_cast<uint8_t>(expected & 0x0F)}));
  ASSERT_NE(expected & 0x0F, expected);

  // The failure stops the run before "current", yet the box is still handed back to its firmware.
  EXPECT_EQ(Cli({"verify", "current"}), 1);
  EXPECT_TRUE(HasLine(out, "Verify: Flash differs from ZVFWIMG5.102!")) << outText;
  EXPECT_FALSE(HasLine(out, "Reading current versions, please wait."));  // the run stops at the failure
  EXPECT_EQ(out.back(), "Starting firmware please wait....");
  char bytes[40];
  // The expected line prints both bytes with %02X, as the verdict does.
  std::snprintf(bytes, sizeof bytes, "expected 0x%02X, found 0x%02X", expected, expected & 0x0F);
  const std::string line = "verify failed while comparing flash with " + m_files.File("ZVFWIMG5.102") +
                           ": the box differs from the image: first difference at 0x01080003: " + bytes;
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), line);
}

TEST_F(FlashCommandsOnSimulatedBox, VerifyExitStatusForFilesAndConnection) {
  // Each case sets the image file and simulator options and expects an exit status and a piece of
  // standard error.
  struct Case {
    const char* what;
    std::vector<std::string> simArgs;
    const char* image;  // ZVFWIMG5.102's text, or none
    int exit;
    const char* errPart;
    // The adapter is pulled out once the box has answered a ReadMemory.
    bool pulled = false;
  } cases[] = {
      {"no image", {}, nullptr, 4, "verify failed while finding the firmware image: no firmware image: looked for"},
      {"a bad image", {}, "S3090108000001020304E3\r\n\r\n", 4,
       "verify failed while reading the firmware image: "},
      {"no box", {"--silent"}, "S3090108000001020304E3\r\n", 3, "-3001: the box did not answer"},
      {"a box that stops answering reads", {"--silent-command", "e"}, "S3090108000001020304E3\r\n", 1,
       "verify failed while reading flash at 0x01040000\n-3001: the box did not answer"},
      {"a port that goes while flash is read", {}, "S3090108000001020304E3\r\n", 3,
       ": SIM: the device was removed\n-3008: the connection to the box was lost\n"
       "zevlink-cli: connection lost: the box was not changed\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The image left by an earlier case is removed first, so the "no image" case finds none.
    std::filesystem::remove(m_files.File("ZVFWIMG5.102"));
    if (c.image != nullptr) WriteFile(m_files.File("ZVFWIMG5.102"), std::string(c.image));
    StartBox(c.simArgs);
    if (c.pulled) {
      // Once the box has seen at least one request with code 'e', the simulated device vanishes,
      // as if the adapter were pulled mid-read.
      box->onWrite = [](SimChannel& sim) {
        if (sim.RequestsWithCode('e') < 1) return false;
        sim.Vanish();
        return true;
      };
    }
    // Exit 4 for a missing or bad image, 3 for no box or a lost connection, and 1 for a box that
    // stops answering reads after connecting.
    EXPECT_EQ(Cli({"verify"}), c.exit) << errText;
    EXPECT_NE(errText.find(c.errPart), std::string::npos) << errText;
  }
}

TEST_F(FlashCommandsOnSimulatedBox, BackupThenRestoreThenVerify) {
  StartBox();
  InstallFirmware();
  // Fills the sector at 0x1008000 so the backup holds data beyond the firmware image.
  ASSERT_TRUE(box->Box().PutFlash(0x1008000, PatternBytes(5, 104)));
  const std::string file = work.File("box.s19");

  ASSERT_EQ(Cli({"backup", file}), 0) << errText;
  ASSERT_LT(AfterConnect(), out.size());
  EXPECT_EQ(out[AfterConnect()], "Backup: Reading Flash ...");
  EXPECT_TRUE(HasLine(out, "Backup: Reading Flash ... ( 50% )")) << outText;
  EXPECT_TRUE(HasLine(out, "Backup: Writing " + file + " ... passed!")) << outText;
  EXPECT_EQ(errText, "");

  // Zeroes the first 16 bytes of every sector restore erases, so a passing verify afterwards
  // proves the restore rewrote them.
  for (const uint32_t sector : kEraseSectors) {
    ASSERT_TRUE(box->Box().PutFlash(sector, std::vector<uint8_t>(16, 0)));
  }
  // --yes answers restore's question, so no terminal is needed.
  ASSERT_EQ(Cli({"--yes", "restore", file, "verify"}), 0) << errText;
  const std::vector<std::string> expected = {"Restore: Reading " + file + " ...", "Restore: Erasing Flash ...",
                                             "Restore: Programming Flash ..."};
  ASSERT_GE(out.size(), AfterConnect() + 3);
  const auto first = out.begin() + static_cast<std::ptrdiff_t>(AfterConnect());
  // Reading the file, erasing and programming must be the first three lines after connect, in that
  // order.
  EXPECT_EQ(std::vector<std::string>(first, first + 3), expected);
  EXPECT_TRUE(HasLine(out, "Restore: Programming Flash ... ( 100% )")) << outText;
  EXPECT_TRUE(HasLine(out, "Restore: Programming Flash ... passed!"));
  EXPECT_TRUE(HasLine(out, "Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)"));
  EXPECT_EQ(box->Box().FlashByte(0x100C000), 0x00);  // not a sector a backup covers
  EXPECT_EQ(box->Box().FlashByte(0x1008000), PatternBytes(5, 104)[0]);
}

TEST_F(FlashCommandsOnSimulatedBox, FailuresNameStepAddressAndCode) {
  // The simulator fails erasing the sector at 0x1080000; reading is unaffected, so the backup
  // still passes.
  StartBox({"--fail-erase", "0x1080000"});
  InstallFirmware();
  const std::string file = work.File("box.s19");
  ASSERT_EQ(Cli({"backup", file}), 0) << errText;

  EXPECT_EQ(Cli({"-y", "restore", file}), 1);
  EXPECT_TRUE(HasLine(out, "Restore: Erasing Flash ... failed!")) << outText;
  ASSERT_GE(err.size(), 3u);
  // The failure is reported on three lines: step with address, code with text, and what state the
  // box was left in.
  EXPECT_EQ(err[err.size() - 3], "restore failed while erasing the sector at 0x01080000");
  EXPECT_EQ(err[err.size() - 2], "-4006: the box could not erase a flash sector");
  EXPECT_EQ(err.back(), "zevlink-cli: after the failure: flash partly restored, not marked valid: run restore again");

  // Programming stops at the first failing block; the marker never goes in.
  StartBox({"--fail-program", "0x1080010"});
  InstallFirmware();
  ASSERT_EQ(Cli({"backup", file}), 0) << errText;
  EXPECT_EQ(Cli({"-y", "restore", file}), 1);
  ASSERT_GE(err.size(), 3u);
  // The address reported is 0x01080000, the block being programmed, not 0x1080010 itself.
  EXPECT_EQ(err[err.size() - 3], "restore failed while programming flash at 0x01080000");
  EXPECT_EQ(err[err.size() - 2], "-4007: the box could not program flash");
  // The marker address still reads 0xFF, so the box is not marked valid.
  EXPECT_EQ(box->Box().FlashByte(kValidMarkerAddress), 0xFF);
}

TEST_F(FlashCommandsOnSimulatedBox, FileProblemsExitFourAndLeaveTheBoxAlone) {
  StartBox();
  InstallFirmware();
  // A record outside the sectors a backup covers makes the whole file unusable before the box is
  // asked to do anything.
  WriteFile(work.File("bad.s19"), std::string("S3090110000001020304DB\nS70500000000FA\n"));
  EXPECT_EQ(Cli({"restore", work.File("bad.s19")}), 4);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back(), "restore failed while reading the backup file: " + work.File("bad.s19") +
                            ": line 1: 0x01100000 (4 bytes) lies outside the sectors a backup covers");
  // No 'g' or 'h' requests reached the box, so the file was rejected before the box was touched.
  EXPECT_EQ(box->RequestsWithCode('g'), 0);
  EXPECT_EQ(box->RequestsWithCode('h'), 0);

  // The backup file's directory does not exist, which is a file problem with exit 4.
  EXPECT_EQ(Cli({"backup", work.File("no/such/dir/box.s19")}), 4);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.back().rfind("backup failed while writing the backup file: cannot create a file in ", 0), 0u)
      << errText;
  // No 'e' request was made, so the backup file failed before any flash was read.
  EXPECT_EQ(box->RequestsWithCode('e'), 0);
}

// ------------------------------------------------------------ whose backup

constexpr char kTaken[] = "2026-12-13T06:00:00Z";

std::string HeaderOf(const std::string& serial, const std::string& spans = "01008000+4000,01040000+C0000") {
  // The time is always kTaken, so expected texts can name it; the default spans are the ones
  // restore erases.
  return "zevlink-backup/1 program=zevlink-cli version=1.02 SN=" + serial + " time=" + kTaken + " spans=" + spans;
}

// `text` as S0 records.
std::string HeaderRecords(const std::string& text) {
  std::string lines;
  // Splits the text into 64-character pieces, one S0 record each: a 100-character header becomes
  // records of 64 and 36 characters, and empty text none.
  for (size_t at = 0; at < text.size(); at += 64) {
    const std::string part = text.substr(at, 64);
    lines += SRecordLine('0', {0, 0}, Bytes(part.begin(), part.end()));
  }
  return lines;
}

// A backup file's lines without its header records.
std::string Body(const std::string& file) {
  std::string text = ReadFile(file);
  while (text.rfind("S0", 0) == 0) text.erase(0, text.find('\n') + 1);
  return text;
}

class RestoreOnSimulatedBox : public FlashCommandsOnSimulatedBox {
 protected:
  // A box with firmware 1.02 and a setup record (serial number 12345678, the
  // simulator's own), saved by backup to `saved`; its body is `body`.
  void SetUp() override {
    // The base SetUp runs first so the fixture's directories exist before FreshBox.
    FlashCommandsOnSimulatedBox::SetUp();
    FreshBox();
    saved = work.File("box.s19");
    // The time is read before and after backup, and the header's time must lie between them; this
    // compares the texts as strings.
    const std::string before = BackupTimeText(std::time(nullptr));
    ASSERT_EQ(Cli({"backup", saved}), 0) << errText;
    const std::string after = BackupTimeText(std::time(nullptr));
    BackupImage image;
    std::string problem;
    // The file is read back with the same reader restore uses, so the header fields are checked as
    // restore will see them.
    ASSERT_TRUE(ReadBackupFile(saved, image, problem)) << problem;
    ASSERT_TRUE(image.header.has_value());
    EXPECT_EQ(image.header->program, "zevlink-cli");
    EXPECT_EQ(image.header->version, res::ProductVersion());
    EXPECT_EQ(image.header->serial, "12345678");
    EXPECT_LE(before, image.header->time);
    EXPECT_LE(image.header->time, after);
    body = Body(saved);
  }

  // The same box, changed since the backup: what verify would find amiss.
  void FreshBox() {
    StartBox();
    InstallFirmware();
    ASSERT_TRUE(box->Box().PutFlash(kSetupSector, PatternBytes(5, 104)));
  }
  // Zeroes the start of each erase sector so a later verify passes only if restore rewrote them.
  void ChangeBox() {
    for (const uint32_t sector : kEraseSectors) ASSERT_TRUE(box->Box().PutFlash(sector, std::vector<uint8_t>(16, 0)));
  }
  // True when no request with code 'g' or 'h' reached the box.
  bool Untouched() const { return box->RequestsWithCode('g') == 0 && box->RequestsWithCode('h') == 0; }
  std::vector<uint8_t> SetupBytes(uint32_t offset, uint32_t n) {
    std::vector<uint8_t> bytes;
    // Reads the bytes one by one from the simulated flash, starting offset bytes into the setup
    // sector.
    for (uint32_t i = 0; i < n; ++i) bytes.push_back(box->Box().FlashByte(kSetupSector + offset + i));
    return bytes;
  }
  // The MAC field transmit writes for box 12345678: the prefix, the serial
  // number's first six digits packed, two bytes 0xFF.
  const std::vector<uint8_t> kOwnMacField = {0x02, 0xE5, 0xA7, 0x12, 0x34, 0x56, 0xFF, 0xFF};
  // The IP address in the setup record FreshBox gives the box.
  static std::string SetupIp() {
    // Bytes 8 to 11 of the setup pattern form the IP address, printed as dotted decimal.
    const std::vector<uint8_t> setup = PatternBytes(5, 104);
    return std::to_string(setup[8]) + "." + std::to_string(setup[9]) + "." + std::to_string(setup[10]) + "." +
           std::to_string(setup[11]);
  }
  // The line a file without data_sha256 gets before the question.
  static std::string Unchecked(const std::string& file) {
    // The exact line restore prints to standard error when a file lacks data_sha256.
    return "zevlink: Restore: the data of " + file + " cannot be checked: it gives no data_sha256 (written before "
           "backups did)";
  }

  std::string saved, body;
};

TEST_F(RestoreOnSimulatedBox, TakesOnlyThisBoxsBackupUnlessToldOtherwise) {
  const std::string markerOnly = S3Line(kValidMarkerAddress, {0xAA, 0x55, 0x55, 0xAA}, "\n") + "S70500000000FA\n";
  struct Case {
    const char* what;
    std::string text;
    int exit;          // without --other-box
    int exitOtherBox;  // with it
    std::string reason;
  } cases[] = {
      {"this box's backup", HeaderRecords(HeaderOf("12345678")) + body, 0, 0, ""},
      {"no header", body, 4, 0, "has no backup header naming the box and the time it was taken"},
      {"the header earlier versions wrote", HeaderRecords("zevlink backup") + body, 4, 0,
       "has no backup header naming the box and the time it was taken"},
      {"another box's backup", HeaderRecords(HeaderOf("87654321")) + body, 4, 0,
       std::string("is the backup of box SN 87654321 taken ") + kTaken + ", not of the connected box SN 12345678"},
      {"other spans", HeaderRecords(HeaderOf("12345678", "01008000+4000,01040000+80000")) + body, 4, 4,
       "it was saved from 01008000+4000,01040000+80000, but restore erases 01008000+4000,01040000+C0000"},
      {"the marker alone", HeaderRecords(HeaderOf("12345678")) + markerOnly, 4, 4, "the valid marker alone"},
      {"the marker alone, no header", markerOnly, 4, 4, "the valid marker alone"},
  };
  const std::string file = work.File("restore.s19");
  for (const Case& c : cases) {
    // Each file is tried without and then with --other-box, on a fresh box changed since the
    // backup each time.
    for (const bool otherBox : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (otherBox ? " with --other-box" : ""));
      WriteFile(file, c.text);
      FreshBox();
      ChangeBox();
      std::vector<std::string> args = {"--yes", "restore", file, "verify"};
      if (otherBox) args.insert(args.begin(), "--other-box");
      // A missing or foreign header is let in only by --other-box, while other spans or a file
      // holding only the marker are refused either way.
      const int expected = otherBox ? c.exitOtherBox : c.exit;
      ASSERT_EQ(Cli(args), expected) << errText;
      if (expected == 0) {
        EXPECT_TRUE(HasLine(out, "Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << outText;
        // The backup's network setup; a file only --other-box lets in brings
        // it under the MAC address of the box it goes into.
        const std::vector<uint8_t> setup = PatternBytes(5, 104);
        // c.exit == 0 marks a file accepted without --other-box: it keeps its own MAC field, while
        // one only --other-box admits gets the connected box's.
        const std::vector<uint8_t> mac =
            c.exit == 0 ? std::vector<uint8_t>(setup.begin(), setup.begin() + 8) : kOwnMacField;
        EXPECT_EQ(SetupBytes(0, 8), mac);
        // The remaining 96 bytes of the setup record come from the backup in both cases.
        EXPECT_EQ(SetupBytes(8, 96), std::vector<uint8_t>(setup.begin() + 8, setup.end()));
        continue;
      }
      // A refused file must leave the box untouched, print no erase line and ask no question.
      EXPECT_TRUE(Untouched());
      EXPECT_FALSE(HasLine(out, "Restore: Erasing Flash ...")) << outText;
      EXPECT_EQ(errText.find("Restore the backup"), std::string::npos) << "asked about a file it refuses";
      ASSERT_FALSE(err.empty());
      // The last error line starts with "restore failed while ", gives the reason and names the
      // file.
      EXPECT_EQ(err.back().rfind("restore failed while ", 0), 0u) << err.back();
      EXPECT_NE(err.back().find(c.reason), std::string::npos) << err.back();
      EXPECT_NE(err.back().find(file), std::string::npos) << err.back();
    }
  }
}

TEST_F(RestoreOnSimulatedBox, AsksBeforeErasingAndNamesWhoseBackupItIs) {
  const std::string file = work.File("restore.s19");
  // The question for this box's own backup; the other texts add the MAC and network setup warnings
  // a foreign or headerless file needs.
  const std::string mine = std::string("Restore the backup of box SN 12345678 taken ") + kTaken + " ?";
  const std::string theirs = std::string("Restore the backup of box SN 87654321 taken ") + kTaken +
                             " into box SN 12345678, with the network setup of box SN 87654321 (IP address " +
                             SetupIp() + ") and the MAC address of the connected box SN 12345678 ?";
  // A file with only a setup record and the end record: it holds no firmware.
  const std::string setupOnly = S3Line(kSetupSector, {1, 2, 3, 4}, "\n") + "S70500000000FA\n";
  const std::string nobody = "Restore " + file + ", which has no backup header (box and time unknown), into box SN "
                             "12345678, with the network setup that " + file + " holds (IP address " + SetupIp() +
                             ") and the MAC address of the connected box SN 12345678 ?";
  // Without a terminal the question is printed whole, followed by a line giving the answer taken;
  // with one, " [y/N] " is appended and the reply is read.
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> options;
    std::optional<std::vector<std::string>> answers;  // a terminal, or none
    int exit;
    std::string question;
    const char* after;  // the line after the question, or nullptr
  } cases[] = {
      {"no terminal, no --yes", HeaderRecords(HeaderOf("12345678")) + body, {}, std::nullopt, 1, "zevlink-cli: " + mine,
       "zevlink-cli: answered No: standard input is not a terminal; give --yes to restore"},
      {"--yes", HeaderRecords(HeaderOf("12345678")) + body, {"--yes"}, std::nullopt, 0, "zevlink-cli: " + mine,
       "zevlink-cli: answered Yes (--yes)"},
      {"answered y", HeaderRecords(HeaderOf("12345678")) + body, {}, std::vector<std::string>{" Y "}, 0,
       "zevlink-cli: " + mine + " [y/N] ", nullptr},
      {"answered with Enter", HeaderRecords(HeaderOf("12345678")) + body, {}, std::vector<std::string>{""}, 1,
       "zevlink-cli: " + mine + " [y/N] ", nullptr},
      {"the terminal ends", HeaderRecords(HeaderOf("12345678")) + body, {}, std::vector<std::string>{}, 1,
       "zevlink-cli: " + mine + " [y/N] ", nullptr},
      {"another box's, answered no", HeaderRecords(HeaderOf("87654321")) + body, {"--other-box"},
       std::vector<std::string>{"no"}, 1, "zevlink-cli: " + theirs + " [y/N] ", nullptr},
      {"another box's, answered yes", HeaderRecords(HeaderOf("87654321")) + body, {"--other-box"},
       std::vector<std::string>{"yes"}, 0, "zevlink-cli: " + theirs + " [y/N] ", nullptr},
      {"a file without a header", body, {"--other-box"}, std::nullopt, 1, "zevlink-cli: " + nobody,
       "zevlink-cli: answered No: standard input is not a terminal; give --yes to restore"},
      {"a backup without firmware", HeaderRecords(HeaderOf("12345678")) + setupOnly, {}, std::nullopt, 1,
       "zevlink-cli: " + mine.substr(0, mine.size() - 2) + "; the backup holds no firmware: the box is left without one ?",
       "zevlink-cli: answered No: standard input is not a terminal; give --yes to restore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file, c.text);
    FreshBox();
    ChangeBox();
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"restore", file});
    ASSERT_EQ(Cli(args, c.answers), c.exit) << errText;
    // None of these files gives data_sha256: a line says so before the question.
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err[0], Unchecked(file));
    // The question must start right after the first line and its newline, i.e. be the second thing
    // printed to standard error.
    EXPECT_EQ(errText.find(c.question, err[0].size() + 1), err[0].size() + 1) << errText;
    if (c.after != nullptr) {
      ASSERT_GE(err.size(), 3u);
      // err[0] is the unchecked-data line and err[1] the question, so the answer line is err[2].
      EXPECT_EQ(err[2], c.after);
    }
    if (c.exit == 0) {
      EXPECT_TRUE(HasLine(out, "Restore: Programming Flash ... passed!")) << outText;
      EXPECT_EQ(box->Box().FlashByte(kSetupSector + 8), PatternBytes(5, 104)[8]);
    } else {
      EXPECT_TRUE(Untouched());
      // (A terminal echoes the answer and its line end; this one does not.)
      const std::string declined = "restore failed: Restore was declined; nothing was erased";
      // Only the end of the last line is compared, and std::min keeps substr in range when that
      // line is shorter than the expected text.
      EXPECT_EQ(err.back().substr(err.back().size() - std::min(err.back().size(), declined.size())), declined);
    }
  }

  // With --firmware-only such a backup would only erase the firmware.
  WriteFile(file, HeaderRecords(HeaderOf("12345678")) + setupOnly);
  FreshBox();
  // With --firmware-only, a backup holding no firmware is refused as a file problem before any
  // question, and the box is left alone.
  ASSERT_EQ(Cli({"--yes", "--firmware-only", "restore", file}), 4) << errText;
  EXPECT_TRUE(Untouched());
  EXPECT_NE(err.back().find("holds no firmware: with --firmware-only the restore would only erase the box's firmware"),
            std::string::npos)
      << err.back();
}

TEST_F(RestoreOnSimulatedBox, ProgramsTheFileAsItWasCheckedWhateverHappensToItMeanwhile) {
  // While the box is erased, the file on disk changes; what goes into the
  // box is still the backup that was checked and asked about.
  const std::string file = work.File("restore.s19");
  // The file as restore reads, checks and asks about it, before any change below.
  const std::string checked = HeaderRecords(HeaderOf("12345678")) + body;
  const std::string markerOnly = HeaderRecords(HeaderOf("12345678")) +
                                 S3Line(kValidMarkerAddress, {0xAA, 0x55, 0x55, 0xAA}, "\n") + "S70500000000FA\n";
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"cut off halfway", [&] { std::filesystem::resize_file(file, checked.size() / 2); }},
      {"emptied", [&] { std::filesystem::resize_file(file, 0); }},
      {"rewritten in place with the marker alone", [&] { WriteFile(file, markerOnly); }},
      {"replaced by another file",
       [&] {
         WriteFile(work.File("other.s19"), markerOnly);
         std::filesystem::rename(work.File("other.s19"), file);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file, checked);
    FreshBox();
    ChangeBox();
    bool changed = false;
    // Until a 'g' request has been made the hook does nothing; from then on it changes the file on
    // each write.
    box->onWrite = [&](SimChannel& channel) {
      if (channel.RequestsWithCode('g') == 0) return false;  // not yet erasing
      c.change();
      changed = true;
      return true;
    };
    // Restore still passes and verify matches: the bytes programmed are the ones read before
    // erasing, not the file as it is now.
    ASSERT_EQ(Cli({"--yes", "restore", file, "verify"}), 0) << errText;
    EXPECT_TRUE(changed);
    // Confirms the change happened, so the passing restore above was not just programming an
    // unchanged file.
    EXPECT_NE(ReadFile(file), checked);
    EXPECT_TRUE(HasLine(out, "Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)")) << outText;
    // One setup byte and one firmware byte are checked against what the checked backup held.
    EXPECT_EQ(box->Box().FlashByte(kSetupSector), PatternBytes(5, 104)[0]);
    EXPECT_EQ(box->Box().FlashByte(0x1080000 + 63), PatternBytes(4, 64)[63]);
  }
}

TEST_F(FlashCommandsOnSimulatedBox, JsonRecordsTheCommandsByName) {
  StartBox();
  InstallFirmware();
  // --json makes standard output a single JSON document instead of the usual lines.
  ASSERT_EQ(Cli({"--json", "backup", work.File("box.s19"), "verify"}), 0) << errText;
  std::optional<JsonDocument> doc = ParseJson(outText);
  ASSERT_TRUE(doc.has_value()) << outText;
  const JsonDocument& commands = doc->at("commands");
  ASSERT_TRUE(commands.is_array()) << outText;
  // Three entries for two named commands: the test checks only entries 1 and 2, not entry 0.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[1].at("name"), "backup");
  EXPECT_EQ(commands[2].at("name"), "verify");
  EXPECT_EQ(commands[2].at("result"), "passed");
  // The status field holds verify's own result line.
  EXPECT_EQ(commands[2].at("status"), "Verify: Flash matches ZVFWIMG5.102 (firmware 1.02)");
}

}  // namespace
}  // namespace zev::testing
