/*
 * Tests VerifyFirmwareImage, BackupFlash and RestoreFlash against a simulated box, checking both
 * what they return and the exact requests the box received. Each test opens the SimBox in SetUp
 * and calls ClearRequests before the action it checks, so Requests() and Codes() show only that
 * action's traffic. Requests() turns the recorded request bodies into kind, address and length, so
 * a whole request sequence can be compared with one EXPECT_EQ. The Recorder observer appends each
 * started operation to `steps` and keeps the last progress pair. Fault switches on the simulated
 * box make a read, erase or program fail at a chosen point.
 */
#include "firmware/flash_readback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "files/sha256.h"
#include "firmware/firmware_update.h"
#include "tests/support/files.h"
#include "tests/support/maintenance_files.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_box.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::UpdateFirmwareShowing;
using testing::A32;
using testing::Bytes;
using testing::RequestAddress;
using testing::RequestLength;
using testing::S3Line;
using testing::SimBox;
using testing::SRecordLine;
using testing::TempDir;

// A request the box was asked, by kind, address and length.
struct Request {
  // 'e' for a read, 'g' for an erase and 'h' for a program, as Requests() records them; an erase
  // is recorded with length 0, so equality compares only its address.
  char code;
  uint32_t address;
  uint32_t length;
  // All three fields must match; EXPECT_EQ on vectors of Request needs this.
  bool operator==(const Request& o) const { return code == o.code && address == o.address && length == o.length; }
};

// gtest finds PrintTo in the same namespace and uses it to show a mismatched Request, e.g. a read
// of 8 bytes at 0x1040000 prints as "e 0x1040000 +8".
void PrintTo(const Request& r, std::ostream* os) {
  *os << r.code << " 0x" << std::hex << r.address << " +" << std::dec << r.length;
}

std::string ReadText(const std::string& path) {
  // Binary mode keeps the bytes exactly as written, so the test can compare them with the sha256
  // that BackupFlash reports for the file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits on '\n' only and drops it; a file with LF ends yields lines that compare equal to records
// built with an empty line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Names only, so a test can show that nothing but the final file remains, and in particular no
// temporary file.
std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

class FlashReadbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp stops the test before its body, so no test runs against a simulator that
    // did not start.
    ASSERT_TRUE(box.sim.Started()) << box.sim.Error();
    ASSERT_EQ(box.Open(), kOk);
  }

  // ReadMemory, EraseSector and ProgramMemory requests since the last ClearRequests.
  std::vector<Request> Requests() const {
    std::vector<Request> out;
    for (const Bytes& body : box.Requests()) {
      const char code = static_cast<char>(body[0]);
      // Kinds other than these three are dropped, so other traffic does not disturb the sequences
      // the tests compare.
      if (code == 'e') out.push_back({code, RequestAddress(body), RequestLength(body)});
      // An erase names only its sector, so length 0 stands in every expected erase.
      if (code == 'g') out.push_back({code, RequestAddress(body), 0});
      if (code == 'h') out.push_back({code, RequestAddress(body), RequestLength(body)});
    }
    return out;
  }

  // Writes `text` as the image and programs it with the update.
  std::string InstallImage(const std::string& text) {
    // The update is given the path MaintenanceFilePath builds for number 12 in the same directory,
    // so this name must be the one it builds, or the update's EXPECT fails.
    std::ofstream(dir.File("ZVFWIMG5.012"), std::ios::binary) << text;
    uint16_t memory = 0;
    EXPECT_EQ(UpdateFirmwareShowing(box.commands, memory, MaintenanceFilePath(dir.Path(), kFirmwareBaseName, 12), {}).code, kOk);
    // The update's own requests are cleared, so a test's Requests() start with the verify it
    // calls.
    box.ClearRequests();
    return dir.File("ZVFWIMG5.012");
  }

  // The header a backup of this box carries in these tests.
  static BackupHeader Header(const std::string& serial = "12345678") {
    // Program, version, serial and time, in that order; the serial-number test reads each of them
    // back from the file.
    return {"zevlink-cli", "1.02", serial, "2026-12-13T06:00:00Z"};
  }

  // Reads `path` as restore reads it, then programs what was read.
  FlashResult Restore(const std::string& path, BoxObserver* observer = nullptr) {
    BackupImage image;
    FlashResult r;
    // A file ReadBackupFile refuses gives kBadImageFile in operation kFile with its problem text,
    // and the box is asked nothing; the refusal tests rely on that.
    if (!ReadBackupFile(path, image, r.problem)) {
      r.code = kBadImageFile;
      r.operation = FlashOperation::kFile;
      return r;
    }
    return RestoreFlash(box.commands, image, observer);
  }

  // The operations begun, and the last progress of any.
  class Recorder : public BoxObserver {
   public:
    explicit Recorder(FlashReadbackTest& test) : m_test(test) {}
    void OnFlash(const FlashEvent& e) override {
      // Only kStarted events go into `steps`, so a backup records kFile twice: the file is opened
      // before reading and written after it.
      if (e.phase == FlashPhase::kStarted) m_test.steps.push_back(e.operation);
      if (e.phase != FlashPhase::kProgress) return;
      // Progress must never pass its total in any step.
      EXPECT_LE(e.done, e.total);
      m_test.lastDone = e.done;
      m_test.lastTotal = e.total;
    }

   private:
    FlashReadbackTest& m_test;
  };

  TempDir dir;
  SimBox box;
  // Built after `dir` and `box` and holding a reference to the fixture; it only touches `steps`
  // and the progress fields when an event arrives, after construction.
  Recorder recorder{*this};
  std::vector<FlashOperation> steps;
  uint64_t lastDone = 0, lastTotal = 0;
};

// ------------------------------------------------------------ verify

// Two contiguous runs of records, one longer than a read can carry, and a
// short record that needs fill.
std::string LongImage() {
  // The record at 0x1040004 follows the four-byte marker, so marker, two bytes and two bytes of
  // fill make one 8-byte read. The 40 records of 64 bytes from 0x1080000 make 2560 contiguous
  // bytes, more than one read's 1491.
  std::string text = "S00600004844521B\r\n";
  text += S3Line(0x1040004, {0x29, 0x12});
  for (uint32_t i = 0; i < 40; ++i) text += S3Line(0x1080000 + 64 * i, testing::PatternBytes(i, 64));
  // Three bytes padded with one byte of fill to a 4-byte word.
  text += S3Line(0x10C0100, {1, 2, 3});
  return text + "S70500000000FA\r\n";
}

TEST_F(FlashReadbackTest, VerifyReadsWhatTheImageGivesInTheLargestBlocksTheAnswerCarries) {
  const std::string image = InstallImage(LongImage());
  // What lies between the records is none of the image's business.
  ASSERT_TRUE(box.Box().PutFlash(0x1040100, {0x12, 0x34}));
  ASSERT_TRUE(box.Box().PutFlash(0x10C0104, {0x00}));

  const FlashResult r = VerifyFirmwareImage(box.commands, image, &recorder);
  EXPECT_EQ(r.code, kOk) << r.problem;
  EXPECT_FALSE(r.difference.has_value());
  // 2560 bytes split into 1491 and 2560 - 1491 = 1069.
  const std::vector<Request> expected = {
      {'e', 0x1040000, 8},              // the marker, then the record behind it with its fill
      {'e', 0x1080000, kMaxReadLength},  // 2560 contiguous bytes
      {'e', 0x1080000 + kMaxReadLength, 2560 - kMaxReadLength},
      {'e', 0x10C0100, 4},  // 3 bytes and their fill
      {'e', 0x1040000, 4},  // lets a late answer to the last read show
  };
  EXPECT_EQ(Requests(), expected);
  EXPECT_EQ(steps, (std::vector<FlashOperation>{FlashOperation::kFile, FlashOperation::kReadBack}));
  // 8 + 2560 + 4 = 2572; the final settling read of the marker is not counted as progress.
  EXPECT_EQ(lastDone, 8u + 2560u + 4u);
  EXPECT_EQ(lastTotal, 8u + 2560u + 4u);
}

TEST_F(FlashReadbackTest, VerifyNamesTheFirstDifferenceInAddressOrder) {
  const std::string image = InstallImage(LongImage());
  struct Case {
    const char* what;
    uint32_t address;
    uint8_t expected;
  } cases[] = {
      {"a data byte", 0x1080000 + 1500, testing::PatternBytes(23, 64)[1500 - 23 * 64]},
      {"the valid marker", 0x1040002, 0x55},
      {"the fill after a short record", 0x10C0103, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes before = box.Flash(c.address, 1);
    // The complement differs in every bit, so the byte always differs; for the fill 0xFF it puts
    // 0x00.
    const uint8_t put = static_cast<uint8_t>(c.expected ^ 0xFF);
    ASSERT_TRUE(box.Box().PutFlash(c.address, {put}));
    // A later difference does not hide the first one.
    if (c.address < 0x10C0100) {
      ASSERT_TRUE(box.Box().PutFlash(0x10C0100, {0x77}));
    }
    const FlashResult r = VerifyFirmwareImage(box.commands, image);
    EXPECT_EQ(r.code, kFirmwareReadBackDiffers);
    EXPECT_EQ(r.operation, FlashOperation::kReadBack);
    ASSERT_TRUE(r.difference.has_value());
    EXPECT_EQ(r.difference->address, c.address);
    EXPECT_EQ(r.difference->expected, c.expected);
    EXPECT_EQ(r.difference->found, put);
    // Both bytes are put back after each case, so each case starts from the installed image; the
    // final verify shows that nothing was left over.
    ASSERT_TRUE(box.Box().PutFlash(c.address, before));
    ASSERT_TRUE(box.Box().PutFlash(0x10C0100, {1}));
  }
  EXPECT_EQ(VerifyFirmwareImage(box.commands, image).code, kOk);
}

TEST_F(FlashReadbackTest, VerifyTrustsOnlyWhatTheBoxAnswers) {
  const std::string image = InstallImage(LongImage());
  // The box's answer is wrong, not its flash: still a difference.
  box.Box().Faults().readbackDiffers = true;
  FlashResult r = VerifyFirmwareImage(box.commands, image);
  EXPECT_EQ(r.code, kFirmwareReadBackDiffers);
  ASSERT_TRUE(r.difference.has_value());
  // The test expects the fault to show first at 0x1040004, halfway into the first 8-byte read.
  EXPECT_EQ(r.difference->address, 0x1040000u + 8 / 2);

  box.Box().Faults().readbackDiffers = false;
  // No read is answered: the first read, at 0x1040000, fails with kNoAnswer, and with nothing
  // compared there is no difference.
  box.Box().Faults().silentCommands = {'e'};
  box.ClearRequests();
  r = VerifyFirmwareImage(box.commands, image);
  EXPECT_EQ(r.code, kNoAnswer);
  EXPECT_EQ(r.operation, FlashOperation::kReadBack);
  EXPECT_EQ(r.address, 0x1040000u);
  EXPECT_FALSE(r.difference.has_value());
}

TEST_F(FlashReadbackTest, VerifyRefusesAnImageTheUpdateWouldRefuseWithoutAsking) {
  const std::string good = S3Line(0x1080000, {1, 2, 3, 4});
  const std::string end = "S70500000000FA\r\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a blank line", good + "\r\n" + end},
      {"a bad checksum", SRecordLine('3', A32(0x1080000), {1, 2}, 1) + end},
      {"a record below the firmware sectors", S3Line(0x1008000, {1, 2, 3, 4}) + end},
      {"a record over the valid marker", S3Line(0x1040000, {0xAA, 0x55, 0x55, 0xAA}) + end},
      {"a record just above the firmware sectors", good + S3Line(0x1100000, {1, 2, 3, 4}) + end},
      {"a record running over the sectors' end", S3Line(0x10FFFFC, {1, 2, 3, 4, 5}) + end},
      {"a record near the top of the address space", S3Line(0xFFFFFFF0, {1, 2, 3, 4}) + end},
      {"a record whose bytes run past 2^32", S3Line(0xFFFFFFFE, {1, 2, 3, 4}) + end},
      {"no data records", "S00600004844521B\r\n" + end},
      {"an empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(dir.File("image"), c.text);
    const FlashResult r = VerifyFirmwareImage(box.commands, dir.File("image"));
    EXPECT_EQ(r.code, kBadImageFile);
    EXPECT_EQ(r.operation, FlashOperation::kFile);
    // Every refusal names the file in its problem.
    EXPECT_NE(r.problem.find(dir.File("image")), std::string::npos) << r.problem;
  }
  const FlashResult missing = VerifyFirmwareImage(box.commands, dir.File("none"));
  EXPECT_EQ(missing.code, kBadImageFile);
  // With the system's own words for why.
  const std::string cannotOpen = dir.File("none") + ": cannot be opened (";
  // The text after the open parenthesis comes from the system, so only its start and that
  // something follows are checked.
  EXPECT_EQ(missing.problem.substr(0, cannotOpen.size()), cannotOpen) << missing.problem;
  EXPECT_GT(missing.problem.size(), cannotOpen.size() + 1) << missing.problem;
  // No case reached the box, not even the settling read.
  EXPECT_TRUE(box.Requests().empty());
}

// ------------------------------------------------------------ backup and restore

// A box with something in every part a backup covers, up to the last byte.
void FillBox(zev5sim::Device& d) {
  // 104 bytes of setup record, the marker with two bytes after it, and 3000 bytes at sector 0 +
  // 0x1000.
  d.PutFlash(kSetupSector, testing::PatternBytes(1, 104));
  d.PutFlash(kFirmwareSector0, {0xAA, 0x55, 0x55, 0xAA, 0x29, 0x12});
  d.PutFlash(kFirmwareSector0 + 0x1000, testing::PatternBytes(2, 3000));
  // The word at sector 1 + 0x30 is then 0xFF, 0xFF, 0xFF, 0x00; the backup test looks for exactly
  // that record.
  d.PutFlash(kFirmwareSector1 + 0x33, {0x00});  // a word with erased bytes on both sides
  // 0x10C0000 + 0x3FFF0 + 16 = 0x1100000, so these bytes end at kFirmwareSectorsEnd.
  d.PutFlash(kFirmwareSector2 + 0x3FFF0, testing::PatternBytes(3, 16));
  // Beside the sectors: not saved, not restored, never touched.
  d.PutFlash(0x100C000, {0x5A});
}

// The span's current bytes in the simulated box, to compare before and after.
Bytes Span(const SimBox& box, const FlashSpan& span) { return box.Flash(span.address, span.length); }

TEST_F(FlashReadbackTest, BackupThenRestoreBringsBackEverySavedByteAndTheMarkerLast) {
  FillBox(box.Box());
  const Bytes setup = Span(box, kBackupSpans[0]);
  const Bytes firmware = Span(box, kBackupSpans[1]);

  const std::string file = dir.File("box.s19");
  FlashResult r = BackupFlash(box.commands, file, Header(), &recorder);
  ASSERT_EQ(r.code, kOk) << r.problem;
  EXPECT_EQ(r.sha256, Sha256Hex(ReadText(file)));
  EXPECT_EQ(steps, (std::vector<FlashOperation>{FlashOperation::kFile, FlashOperation::kReadBack, FlashOperation::kFile}));
  // The sum of both spans' lengths: backup progress counts bytes read and leaves the settling read
  // out.
  EXPECT_EQ(lastDone, kBackupSpans[0].length + kBackupSpans[1].length);
  for (const Request& q : Requests()) {
    EXPECT_EQ(q.code, 'e');
    EXPECT_LE(q.length, kMaxReadLength);
  }
  EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"box.s19"});

  const std::vector<std::string> all = Lines(ReadText(file));
  ASSERT_GE(all.size(), 5u);
  size_t headerLines = 0;
  while (headerLines < all.size() && all[headerLines].rfind("S0", 0) == 0) ++headerLines;
  // Four S0 header records open the file.
  EXPECT_EQ(headerLines, 4u);
  EXPECT_EQ(all.back(), "S70500000000FA");
  // Starts at the last header line, so lines[0] is an S0, lines.back() is the end record, and the
  // loop below checks only the data records between them.
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(headerLines) - 1, all.end());
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    ASSERT_EQ(lines[i].substr(0, 2), "S3") << lines[i];
    // Count, address, at most 32 data bytes, checksum; whole words only.
    EXPECT_LE(lines[i].size(), 4u + 8 + 64 + 2) << lines[i];
    // 4 + 8 + 2 = 14 characters are not data; the rest must be whole 4-byte words of 8 hex
    // characters.
    EXPECT_EQ((lines[i].size() - 14) % 8, 0u) << lines[i];
  }
  // Erased runs are left out: the file holds what was put, in whole words.
  const size_t dataBytes = 104 + 8 + 3000 + 4 + 16;
  EXPECT_LE(lines.size(), 2 + dataBytes / 32 + 6);
  // An empty line end, because Lines strips the newline.
  EXPECT_NE(std::find(lines.begin(), lines.end(), S3Line(kFirmwareSector1 + 0x30, {0xFF, 0xFF, 0xFF, 0x00}, "")),
            lines.end());

  // Everything changed: erased, and some bits cleared where the backup holds 0xFF.
  for (const uint32_t sector : kEraseSectors) ASSERT_EQ(box.commands.EraseSector(sector), kOk);
  // Bits cleared where the backup holds 0xFF must come back only because restore erases these
  // sectors.
  ASSERT_TRUE(box.Box().PutFlash(kFirmwareSector1 + 0x20000, {0x00, 0x00}));
  ASSERT_TRUE(box.Box().PutFlash(kSetupSector + 0x3FFF, {0x00}));
  // Put back after the erase; restore never erases a spare sector, so it must still read 0x5A
  // afterwards.
  ASSERT_TRUE(box.Box().PutFlash(0x100C000, {0x5A}));
  box.ClearRequests();
  steps.clear();

  r = Restore(file, &recorder);
  ASSERT_EQ(r.code, kOk) << r.problem;
  EXPECT_EQ(steps, (std::vector<FlashOperation>{FlashOperation::kErase, FlashOperation::kProgram, FlashOperation::kMarker}));
  EXPECT_EQ(Span(box, kBackupSpans[0]), setup);
  EXPECT_EQ(Span(box, kBackupSpans[1]), firmware);
  EXPECT_EQ(box.Flash(0x100C000, 1), Bytes{0x5A});

  const std::vector<Request> requests = Requests();
  ASSERT_GE(requests.size(), 6u);
  // The first four requests are the erases of kRestoreSectors, in that order.
  const std::vector<Request> erases(requests.begin(), requests.begin() + 4);
  EXPECT_EQ(erases, (std::vector<Request>{{'g', kSetupSector, 0},
                                          {'g', kFirmwareSector0, 0},
                                          {'g', kFirmwareSector1, 0},
                                          {'g', kFirmwareSector2, 0}}));
  EXPECT_EQ(requests.back(), (Request{'h', kValidMarkerAddress, 4}));
  // The read before the marker gives a late answer to the last block its
  // chance to show.
  EXPECT_EQ(requests[requests.size() - 2], (Request{'e', kValidMarkerAddress, 4}));
  // Everything between the erases and the settling read is a program of whole words within one
  // block's limit.
  for (size_t i = 4; i + 2 < requests.size(); ++i) {
    EXPECT_EQ(requests[i].code, 'h');
    EXPECT_LE(requests[i].length, kProgramBlockBytes);
    EXPECT_EQ(requests[i].length % 4, 0u);
    // Nothing before the last request touches the marker's word.
    EXPECT_FALSE(requests[i].address <= kValidMarkerAddress && requests[i].address + requests[i].length > kValidMarkerAddress);
  }
}

TEST_F(FlashReadbackTest, FirmwareOnlyRestoreErasesAndProgramsNothingButTheFirmwareSectors) {
  FillBox(box.Box());
  const Bytes firmware = Span(box, kBackupSpans[1]);
  const std::string file = dir.File("box.s19");
  ASSERT_EQ(BackupFlash(box.commands, file, Header()).code, kOk);

  // Another box, as it were: a setup of its own, and no firmware.
  for (const uint32_t sector : kEraseSectors) ASSERT_EQ(box.commands.EraseSector(sector), kOk);
  ASSERT_TRUE(box.Box().PutFlash(kSetupSector, testing::PatternBytes(7, 104)));
  const Bytes ownSetup = Span(box, kBackupSpans[0]);
  box.ClearRequests();

  BackupImage image;
  std::string problem;
  ASSERT_TRUE(ReadBackupFile(file, image, problem)) << problem;
  // {} passes a null observer.
  ASSERT_EQ(RestoreFlash(box.commands, image, {}, RestoreParts::kFirmwareOnly).code, kOk);
  EXPECT_EQ(Span(box, kBackupSpans[0]), ownSetup);
  EXPECT_EQ(Span(box, kBackupSpans[1]), firmware);
  std::vector<uint32_t> erased;
  for (const Request& q : Requests()) {
    if (q.code == 'g') erased.push_back(q.address);
    if (q.code != 'h') continue;
    EXPECT_GE(q.address, kFirmwareSector0);
    // Every program stays within kFirmwareSector0 up to kFirmwareSectorsEnd.
    EXPECT_LE(q.address + q.length, kFirmwareSectorsEnd);
  }
  EXPECT_EQ(erased, std::vector<uint32_t>(std::begin(kFirmwareSectors), std::end(kFirmwareSectors)));
}

TEST_F(FlashReadbackTest, BackupOfAnErasedBoxIsHeaderAndEndAndRestoresToErased) {
  const std::string file = dir.File("empty.s19");
  ASSERT_EQ(BackupFlash(box.commands, file, Header()).code, kOk);
  const std::vector<std::string> lines = Lines(ReadText(file));
  // Four header lines and the end record: an erased box has no data records.
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 2), "S0");

  FillBox(box.Box());
  box.ClearRequests();
  steps.clear();
  ASSERT_EQ(Restore(file, &recorder).code, kOk);
  // No marker was saved, so none is programmed.
  EXPECT_EQ(steps, (std::vector<FlashOperation>{FlashOperation::kErase, FlashOperation::kProgram}));
  EXPECT_EQ(Span(box, kBackupSpans[1]), Bytes(kBackupSpans[1].length, 0xFF));
  // Only the four erases: no block to program and, without a marker, no settling read either.
  EXPECT_EQ(box.Codes(), "gggg");
}

TEST_F(FlashReadbackTest, FailedBackupLeavesTheFileAsItWasAndNoTemporaryFile) {
  const std::string file = dir.File("box.s19");
  testing::WriteFile(file, "old\n");
  box.Box().Faults().silentCommands = {'e'};
  FlashResult r = BackupFlash(box.commands, file, Header());
  EXPECT_EQ(r.code, kNoAnswer);
  EXPECT_EQ(r.operation, FlashOperation::kReadBack);
  // The first read is at the setup span's start, which is kSetupSector.
  EXPECT_EQ(r.address, kSetupSector);
  EXPECT_EQ(ReadText(file), "old\n");
  EXPECT_EQ(DirectoryEntries(dir.Path()), std::vector<std::string>{"box.s19"});

  // A place the file cannot go is told before the box is asked anything.
  box.ClearRequests();
  // A path in a directory that does not exist, and a directory itself; neither can be opened as a
  // file.
  for (const std::string& where : {dir.File("missing/box.s19"), dir.Path()}) {
    r = BackupFlash(box.commands, where, Header());
    EXPECT_EQ(r.code, kBadImageFile) << where;
    EXPECT_EQ(r.operation, FlashOperation::kFile);
    EXPECT_FALSE(r.problem.empty());
  }
  // The file is opened before any read, so neither failure asked the box anything.
  EXPECT_TRUE(box.Requests().empty());
}

TEST_F(FlashReadbackTest, RestoreRefusesABadFileBeforeErasingAnything) {
  const std::string data = S3Line(0x1040010, {1, 2, 3, 4}, "\n");
  const std::string end = "S70500000000FA\n";
  struct Case {
    const char* what;
    std::string text;
    const char* problem;  // part of what is said about it
  } cases[] = {
      {"not S-records", "hello\n", "line 1: is not an acceptable S-record"},
      {"a data checksum", SRecordLine('3', A32(0x1040010), {1, 2}, 1) + end, "line 1: is not an acceptable"},
      {"an end checksum", data + "S70500000000FB\n", "line 2: is not an acceptable"},
      {"text before the record", " " + data + end, "line 1: is not an acceptable"},
      {"an empty line", data + "\n" + end, "line 2: is empty, not an S-record"},
      {"a spare sector", S3Line(0x1010000, {1, 2, 3, 4}, "\n") + end, "0x01010000 (4 bytes) lies outside"},
      {"beyond the setup sector", S3Line(0x100BFFE, {1, 2, 3, 4}, "\n") + end, "lies outside"},
      {"beyond the firmware sectors", S3Line(0x1100000, {1}, "\n") + end, "lies outside"},
      {"below the setup sector", S3Line(0x1007FFF, {1, 2}, "\n") + end, "lies outside"},
      {"a byte given twice", data + S3Line(0x1040013, {9}, "\n") + end, "line 2: 0x01040013 was given before"},
      {"no end record", data, "ends without an end record"},
      {"an empty file", "", "ends without an end record"},
      {"a line after the end", data + end + data, "line 3: follows the end record"},
      {"a header further down", data + "S00600004844521B\n" + end, "header record (S0) belongs at the start of the file"},
      {"a reserved record type", SRecordLine('4', {0, 0}, {}, 0) + end, "S4 is not a record"},
      {"a line longer than any record", " " + S3Line(0x1040010, Bytes(250, 1), "\n") + end,
       "line 1: is longer than an S-record line may be"},
  };
  FillBox(box.Box());
  const Bytes firmware = Span(box, kBackupSpans[1]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(dir.File("bad.s19"), c.text);
    const FlashResult r = Restore(dir.File("bad.s19"));
    EXPECT_EQ(r.code, kBadImageFile);
    EXPECT_EQ(r.operation, FlashOperation::kFile);
    EXPECT_NE(r.problem.find(c.problem), std::string::npos) << r.problem;
  }
  // A file restore cannot use is explained as verify and update explain it.
  for (const std::string& text : {std::string("hello\n"), data + "\n" + end, data + "S3"}) {
    testing::WriteFile(dir.File("bad.s19"), text);
    EXPECT_EQ(Restore(dir.File("bad.s19")).problem,
              VerifyFirmwareImage(box.commands, dir.File("bad.s19")).problem);
  }
  EXPECT_EQ(Restore(dir.File("none")).problem, VerifyFirmwareImage(box.commands, dir.File("none")).problem);
  EXPECT_TRUE(box.Requests().empty());
  // No request reached the box, so the firmware is unchanged.
  EXPECT_EQ(Span(box, kBackupSpans[1]), firmware);

  // Lower case, LF or CR LF, a record without data, count records and the
  // longest records a count byte allows are all fine.
  std::string lower = SRecordLine('3', A32(0x1040008), {7, 7}, 0, "\r\n") + SRecordLine('1', {0x10, 0}, {}, 0);
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // 250 data bytes, 4 address bytes and 1 checksum byte make a count of 255, the largest one byte
  // holds.
  const Bytes longest = testing::PatternBytes(3, 250);
  testing::WriteFile(dir.File("ok.s19"), "S00600004844521B\r\n" + lower + S3Line(0x1080000, longest) +
                                             S3Line(0x1008000, longest, "\n") + SRecordLine('5', {0, 1}, {}, 0) + end);
  EXPECT_EQ(Restore(dir.File("ok.s19")).code, kOk);
  // Two bytes programmed; the byte after them stays erased.
  EXPECT_EQ(box.Flash(0x1040008, 3), (Bytes{7, 7, 0xFF}));
  EXPECT_EQ(box.Flash(0x1080000, longest.size()), longest);
  EXPECT_EQ(box.Flash(0x1008000, longest.size()), longest);
}

TEST_F(FlashReadbackTest, BackupKeepsAnySerialNumberAndTheDigestOfTheBoxsBytes) {
  // A serial number is whatever bytes the loader sends; none may break the
  // header into other fields or reach a terminal as a control character.
  const std::string odd = std::string("1 %\x01\xE9") + "=SN" + std::string(1, '\0') + "89";
  FillBox(box.Box());
  const std::string file = dir.File("odd.s19");
  ASSERT_EQ(BackupFlash(box.commands, file, Header(odd)).code, kOk);
  const std::vector<std::string> lines = Lines(ReadText(file));
  size_t headerLines = 0;
  while (headerLines < lines.size() && lines[headerLines].rfind("S0", 0) == 0) ++headerLines;
  EXPECT_EQ(headerLines, 4u);
  for (size_t i = 0; i < headerLines; ++i) {
    // Count, address, at most 64 bytes of text, checksum.
    EXPECT_LE(lines[i].size(), 4u + 4 + 2 * kBackupHeaderRecordBytes + 2) << lines[i];
  }

  BackupImage image;
  std::string problem;
  ASSERT_TRUE(ReadBackupFile(file, image, problem)) << problem;
  ASSERT_TRUE(image.header.has_value());
  EXPECT_EQ(image.header->program, "zevlink-cli");
  EXPECT_EQ(image.header->version, "1.02");
  EXPECT_EQ(image.header->serial, odd);
  EXPECT_EQ(image.header->time, "2026-12-13T06:00:00Z");
  // The digest of the data goes into the header, and it is that of the box's bytes.
  Sha256 digest;
  // The digest runs over both full spans in order, erased bytes included, though the file leaves
  // erased runs out.
  digest.Add(box.Flash(kBackupSpans[0].address, kBackupSpans[0].length).data(), kBackupSpans[0].length);
  digest.Add(box.Flash(kBackupSpans[1].address, kBackupSpans[1].length).data(), kBackupSpans[1].length);
  EXPECT_EQ(image.header->dataSha256, digest.HexDigest());
  // Only an exact match is this box: an extended serial and an empty one both count as another
  // box.
  EXPECT_EQ(OriginOf(image, odd), BackupOrigin::kThisBox);
  EXPECT_EQ(OriginOf(image, "12345678"), BackupOrigin::kOtherBox);
  EXPECT_EQ(OriginOf(image, odd + "0"), BackupOrigin::kOtherBox);
  EXPECT_EQ(OriginOf(image, ""), BackupOrigin::kOtherBox);
}

TEST_F(FlashReadbackTest, FailedRestoreNamesStepAndAddressAndLeavesNoMarker) {
  FillBox(box.Box());
  const std::string file = dir.File("box.s19");
  ASSERT_EQ(BackupFlash(box.commands, file, Header()).code, kOk);

  struct Case {
    const char* what;
    std::set<uint32_t> failErase, failProgram;
    ResultCode result;
    FlashOperation step;
    uint32_t address;
    const char* codes;  // the requests up to the failure
  } cases[] = {
      {"erase", {kFirmwareSector1}, {}, kEraseFailed, FlashOperation::kErase, kFirmwareSector1, "ggg"},
      {"program", {}, {kFirmwareSector0 + 0x1400}, kProgramFailed, FlashOperation::kProgram, kFirmwareSector0 + 0x1400,
       "gggghhhh"},
      {"marker", {}, {kValidMarkerAddress}, kProgramFailed, FlashOperation::kMarker, kValidMarkerAddress, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    box.Box().Faults().failErase = c.failErase;
    box.Box().Faults().failProgram = c.failProgram;
    box.ClearRequests();
    const FlashResult r = Restore(file);
    EXPECT_EQ(r.code, c.result);
    EXPECT_EQ(r.operation, c.step);
    EXPECT_EQ(r.address, c.address);
    if (c.codes != nullptr) {
      EXPECT_EQ(box.Codes(), c.codes);
    }
    // An erase or program failure returns before the marker, and a failed marker program leaves it
    // erased, so in no case is the firmware marked valid.
    EXPECT_EQ(box.Flash(kValidMarkerAddress, 4), Bytes(4, 0xFF));
  }
}

}  // namespace
}  // namespace zev
