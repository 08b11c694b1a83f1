/*
 * Tests UpdateFirmware against a simulated box reached over a link, checking the requests it
 * sends, the flash it leaves behind and the StatusLine texts it shows. UpdateFixture collects
 * every status text and turns the box's recorded request bodies into erase and program operations,
 * which each test compares with what its image calls for. Images are S-record files written into a
 * temporary directory and found through MaintenanceFilePath. The fixture's progress value carries
 * the last percentage shown from one update to the next within a test. The tests cover plain and
 * merged programming, images refused before any erase, verify and read-back, failing erases and
 * programs, and an unclean line settled by reading the image back.
 */
#include "firmware/firmware_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "firmware/flash_layout.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_box.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::UpdateFirmwareShowing;
using testing::Bytes;
using testing::HexText;
using testing::RequestAddress;
using testing::S3Line;
using testing::SimBox;
using testing::SRecordLine;
using testing::TempDir;

using testing::A32;

// What the box was asked to do, in order.
struct Op {
  char kind;  // 'E' erase, 'P' program
  uint32_t address;
  Bytes data;
  // Compares kind, address and the full data, so EXPECT_EQ on vectors of Op checks order,
  // addresses and the exact padded bytes.
  bool operator==(const Op& o) const { return kind == o.kind && address == o.address && data == o.data; }
};

// Lets gtest print an Op in failure messages as its kind, hex address and data bytes.
void PrintTo(const Op& op, std::ostream* os) {
  *os << op.kind << " 0x" << std::hex << op.address << " [" << HexText(op.data) << "]";
}

// The simulated box, on a link opened for the update.
class UpdateFixture : public ::testing::Test {
 protected:
  // Each test starts with a temporary directory, a started simulator and an open link; if any is
  // missing the ASSERT stops the test before anything runs.
  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    ASSERT_TRUE(box.sim.Started()) << box.sim.Error();
    ASSERT_EQ(box.Open(), kOk);
  }

  // The erases and programs the box was asked for since the last ClearRequests.
  std::vector<Op> Ops() const {
    std::vector<Op> ops;
    // Request bodies starting with 'g' count as erases, 'h' bodies of at least 7 bytes as programs
    // whose data is everything after the first 7 bytes; read requests and any others are skipped.
    for (const Bytes& body : box.Requests()) {
      if (body[0] == 'g') ops.push_back({'E', RequestAddress(body), {}});
      if (body[0] == 'h' && body.size() >= 7) ops.push_back({'P', RequestAddress(body), Bytes(body.begin() + 7, body.end())});
    }
    return ops;
  }
  // Assigns the whole list, so only `address` fails afterwards and any address set before is
  // dropped.
  void FailEraseAt(uint32_t address) { box.Box().Faults().failErase = {address}; }
  void FailProgramAt(uint32_t address) { box.Box().Faults().failProgram = {address}; }

  // The default name is the file version 12 names; binary mode keeps "\n" and "\r\n" line ends
  // exactly as written.
  void WriteImage(const std::string& content, const char* name = "ZVFWIMG5.012") {
    std::ofstream(dir.File(name), std::ios::binary) << content;
  }
  // The image of `version` in `from` (the test's directory when "").
  ResultCode Update(VersionCode version = 12, const std::string& from = "") {
    // Only the code of the FlashResult is returned; every text goes into `status`, and the
    // fixture's progress is read and updated by the call.
    return UpdateFirmwareShowing(box.commands, progress,
                                 MaintenanceFilePath(from.empty() ? dir.Path() : from, kFirmwareBaseName, version),
                                 [this](const std::string& t) { status.push_back(t); })
        .code;
  }
  // With records merged; every text notes how many requests had gone out.
  ResultCode UpdateMerged() {
    // Storing Ops().size() with each text lets a test tell how many erase and program requests had
    // gone out when each percentage appeared.
    return UpdateFirmwareShowing(
        box.commands, progress, MaintenanceFilePath(dir.Path(), kFirmwareBaseName, 12),
        [this](const std::string& t) {
          status.push_back(t);
          opsAtStatus.push_back(Ops().size());
        },
        FirmwareUpdateOptions{.mergeRecords = true})
        .code;
  }
  // Keeps only texts containing "( ", the percentage texts such as "Firmware: Programming Flash
  // ... ( 100% )".
  std::vector<std::string> ProgressTexts() const {
    std::vector<std::string> out;
    for (const auto& t : status)
      if (t.find("( ") != std::string::npos) out.push_back(t);
    return out;
  }

  TempDir dir;
  SimBox box;
  std::vector<std::string> status;
  std::vector<size_t> opsAtStatus;
  uint16_t progress = 0;
};

// The expected erases: the three firmware sectors in this order, before any program request.
const Op kEraseAll[] = {{'E', kFirmwareSector0, {}}, {'E', kFirmwareSector1, {}}, {'E', kFirmwareSector2, {}}};
// The valid marker's program request, expected after every record.
const Op kMarker = {'P', kValidMarkerAddress, {0xAA, 0x55, 0x55, 0xAA}};

TEST_F(UpdateFixture, ProgramsEveryDataRecordPaddedThenTheMarker) {
  // The same image with LF and with CR LF line ends must give the same requests and texts.
  for (const char* end : {"\n", "\r\n"}) {
    box.ClearRequests();
    status.clear();
    WriteImage(SRecordLine('0', {0, 0}, {'Z', 'V'}, 0, end) +
               SRecordLine('3', A32(0x1080000), {1, 2, 3, 4, 5}, 0, end) +
               SRecordLine('3', A32(0x10C0010), {9, 8, 7, 6}, 0, end) +
               SRecordLine('1', {0x00, 0x20}, {}, 0, end) +            // no data: nothing sent
               SRecordLine('3', A32(0x1040004), {0xA1}, 0, end) +
               SRecordLine('5', {0x00, 0x04}, {}, 0, end) +
               SRecordLine('7', {0, 0, 0, 0}, {}, 0, end));
    ASSERT_EQ(Update(), kOk) << "line end " << (end[1] ? "CR LF" : "LF");
    // The 5-byte record is padded to 8 bytes with 0xFF and the 1-byte one to 4; records go out in
    // file order (0x1080000 before 0x1040004), and the S0, S5, S7 and data-less S1 lines send
    // nothing.
    const std::vector<Op> expected = {
        kEraseAll[0], kEraseAll[1], kEraseAll[2],
        {'P', 0x1080000, {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}},
        {'P', 0x10C0010, {9, 8, 7, 6}},
        {'P', 0x1040004, {0xA1, 0xFF, 0xFF, 0xFF}},
        kMarker,
    };
    EXPECT_EQ(Ops(), expected);
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(status[0], "Firmware: Erasing Flash ...");
    EXPECT_EQ(status[1], "Firmware: Programming Flash ...");
    EXPECT_EQ(status.back(), "Firmware: Programming Flash ... passed!");
    // The last percentage is 100 and comes before the "passed!" text.
    EXPECT_EQ(ProgressTexts().back(), "Firmware: Programming Flash ... ( 100% )");
  }
}

// Byte i is (address + i) * 7 + 3 truncated to 8 bits; for 0x1080000 the first byte is 3, and each
// following byte adds 7.
Bytes Pattern(uint32_t address, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((address + i) * 7 + 3);
  return b;
}

TEST_F(UpdateFixture, FlashHoldsEveryRecordAndTheMarker) {
  // Makes the box hold an installed firmware with its marker before the update.
  box.Box().PrepareFirmwareValue(101);
  const Bytes old = {0x12, 0x34, 0x56, 0x78};
  ASSERT_TRUE(box.Box().PutFlash(0x1040100, old));
  // Records across all three firmware sectors, with lengths that need
  // padding, and the longest a count byte allows (a 514-character line).
  struct Record {
    uint32_t address;
    size_t n;
  };
  // The 250-byte record is padded to 252; 5 and 3 bytes are padded to 8 and 4.
  const Record records[] = {{0x1040004, 32}, {0x1040024, 5}, {0x1080000, 64}, {0x10C0100, 3}, {0x10C0200, 250}};
  std::string image = "S00600004844521B\r\n";
  for (const Record& r : records) image += S3Line(r.address, Pattern(r.address, r.n));
  image += "S70500000000FA\r\n";
  WriteImage(image);

  ASSERT_EQ(Update(), kOk);
  EXPECT_EQ(status.back(), "Firmware: Programming Flash ... passed!");
  EXPECT_EQ(box.Flash(kValidMarkerAddress, 4), Bytes({0xAA, 0x55, 0x55, 0xAA}));
  for (const Record& r : records) {
    Bytes expected = Pattern(r.address, r.n);
    while (expected.size() % 4) expected.push_back(0xFF);
    EXPECT_EQ(box.Flash(r.address, expected.size()), expected) << std::hex << r.address;
  }
  // The old firmware's bytes are gone: the sectors were erased first.
  EXPECT_EQ(box.Flash(0x1040100, 4), Bytes(4, 0xFF));
}

TEST_F(UpdateFixture, ProgressFollowsTheReadPositionAndRemembersTheLastValue) {
  // 50 lines of 20 bytes each with CR LF: 1000 bytes, the first line gives 2 %.
  std::string image;
  // Two data bytes every 4 bytes of address, so each record's 0xFF fill ends where the next record
  // starts.
  for (int i = 0; i < 50; ++i) image += SRecordLine('3', A32(0x1080000 + 4 * static_cast<uint32_t>(i)), {1, 2}, 0, "\r\n");
  // Each line is 20 bytes, so after line k the position is 20k of 1000, or 2k percent.
  ASSERT_EQ(image.size(), 1000u);
  WriteImage(image);
  ASSERT_EQ(Update(), kOk);
  std::vector<std::string> expected;
  for (int p = 2; p <= 100; p += 2) expected.push_back("Firmware: Programming Flash ... ( " + std::to_string(p) + "% )");
  EXPECT_EQ(ProgressTexts(), expected);
  EXPECT_EQ(progress, 100);

  // A percentage equal to the remembered one is not shown again.
  status.clear();
  // With 2 remembered, the first line's 2% is not shown, so the first text is 4%.
  progress = 2;
  ASSERT_EQ(Update(), kOk);
  ASSERT_FALSE(ProgressTexts().empty());
  EXPECT_EQ(ProgressTexts().front(), "Firmware: Programming Flash ... ( 4% )");
}

TEST_F(UpdateFixture, RecordsOutsideTheErasedSectorsOrOverTheMarkerAreRefusedBeforeAnyErase) {
  struct Case {
    const char* name;
    std::string record;
    bool accepted;
  };
  // Each limit is tried from both sides: addresses below the firmware sectors, S1 and S2 records,
  // bytes or fill that touch the four marker bytes, and the top of the last sector; for example 5
  // bytes at 0x10FFFFC pad to 8 and reach 0x1100004, past the last accepted address.
  const Case cases[] = {
      {"setup record sector", SRecordLine('3', A32(0x1008000), {1, 2, 3, 4}), false},
      {"spare sector below the firmware", SRecordLine('3', A32(0x1010000), {1, 2, 3, 4}), false},
      {"16-bit address", SRecordLine('1', {0x00, 0x40}, {0xA1}), false},
      {"24-bit address", SRecordLine('2', {0x0C, 0x00, 0x10}, {9, 8, 7, 6}), false},
      {"ends in the marker", SRecordLine('3', A32(0x103FFFE), {1, 2, 3, 4}), false},
      {"the marker itself", SRecordLine('3', A32(0x1040000), {0xAA, 0x55, 0x55, 0xAA}), false},
      {"fill reaches back into the marker", SRecordLine('3', A32(0x1040003), {7}), false},
      {"right behind the marker", SRecordLine('3', A32(0x1040004), {1}), true},
      {"high in the last sector", SRecordLine('3', A32(0x10FFFFC), {1, 2, 3, 4}), true},
      {"fill runs past the last sector", SRecordLine('3', A32(0x10FFFFC), {1, 2, 3, 4, 5}), false},
      {"first byte above the last sector", SRecordLine('3', A32(0x1100000), {1, 2, 3, 4}), false},
      {"near the top of the address space", SRecordLine('3', A32(0xFFFFFFF0), {1, 2, 3, 4}), false},
      {"bytes run past 2^32", SRecordLine('3', A32(0xFFFFFFFE), {1, 2, 3, 4}), false},
  };
  for (const Case& c : cases) {
    box.ClearRequests();
    status.clear();
    // A good record before the tested one, and a termination record after it, so the refusal is
    // caused by the tested record alone.
    WriteImage(SRecordLine('3', A32(0x1080000), {5, 6, 7, 8}) + c.record + SRecordLine('7', {0, 0, 0, 0}, {}));
    const ResultCode r = Update();
    if (c.accepted) {
      EXPECT_EQ(r, kOk) << c.name;
      continue;
    }
    // A refused image ends the update before any erase or program and before any status text.
    EXPECT_EQ(r, kBadImageFile) << c.name;
    EXPECT_TRUE(Ops().empty()) << c.name << ": nothing erased or programmed";
    EXPECT_TRUE(status.empty()) << c.name;
  }
}

TEST_F(UpdateFixture, ARefusedImageIsExplainedWithItsLineAndReason) {
  struct Case {
    const char* name;
    std::string content;
    // 0 when the reason concerns the whole file rather than one line, as for an image with no data
    // records.
    uint64_t line;
    const char* reason;
  } cases[] = {
      {"blank line", S3Line(0x1080000, {1, 2, 3, 4}) + "\r\n", 2, "is empty"},
      {"bad checksum", S3Line(0x1080000, {1, 2, 3, 4}) + "S30901080004010203040B\n", 2, "checksum"},
      {"above the sectors", S3Line(0x1100000, {1, 2, 3, 4}), 1, "outside the firmware sectors"},
      {"no data", SRecordLine('0', {0, 0}, {'h'}), 0, "holds no data records"},
      // One character more than the longest record takes: a lead-in, or a
      // digit too many.
      {"lead-in before the longest record", S3Line(0x1080000, {1, 2, 3, 4}) + " " + S3Line(0x1080100, Bytes(250, 7)), 2,
       "is longer than an S-record line may be"},
      {"a digit past the longest record", S3Line(0x1080100, Bytes(250, 7), "0\n"), 1,
       "is longer than an S-record line may be"},
  };
  for (const Case& c : cases) {
    WriteImage(c.content);
    // No observer here: a refused image shows no status text anyway.
    const FlashResult r = UpdateFirmwareShowing(box.commands, progress, MaintenanceFilePath(dir.Path(), kFirmwareBaseName, 12), nullptr);
    EXPECT_EQ(r.code, kBadImageFile) << c.name;
    EXPECT_EQ(r.operation, FlashOperation::kFile) << c.name;
    EXPECT_EQ(r.file, dir.File("ZVFWIMG5.012")) << c.name;
    EXPECT_EQ(r.line, c.line) << c.name;
    EXPECT_NE(r.problem.find(c.reason), std::string::npos) << c.name << ": " << r.problem;
  }
}

// The image is read once, before the erase: a file replaced or cut short
// while the box is being erased changes nothing of what is programmed.
TEST_F(UpdateFixture, TheImageCheckedIsTheImageProgrammed) {
  std::string image;
  // 40 records of 16 bytes, contiguous from 0x1080000, 640 bytes in all.
  for (uint32_t i = 0; i < 40; ++i) image += S3Line(0x1080000 + 16 * i, Pattern(0x1080000 + 16 * i, 16));
  struct Change {
    const char* name;
    std::function<void(const std::string& path)> apply;
  } changes[] = {
      {"cut short", [&](const std::string& path) { std::ofstream(path, std::ios::binary) << image.substr(0, 100); }},
      {"rewritten with a record in the setup sector",
       [&](const std::string& path) {
         std::ofstream(path, std::ios::binary) << S3Line(0x1008000, {0, 0, 0, 0}) + image;
       }},
      {"removed", [&](const std::string& path) { std::remove(path.c_str()); }},
  };
  for (const Change& c : changes) {
    WriteImage(image);
    // The "rewritten" change adds a record in the setup sector; these bytes show afterwards that
    // the sector was never written.
    box.Box().PutFlash(kSetupSector, {1, 2, 3, 4});
    box.ClearRequests();
    bool changed = false;
    // The file is changed once, at the first erase text, after the image has been read and
    // accepted and before anything is programmed.
    const ResultCode r = UpdateFirmwareShowing(box.commands, progress, MaintenanceFilePath(dir.Path(), kFirmwareBaseName, 12), [&](const std::string& text) {
                           if (!changed && text == "Firmware: Erasing Flash ...") {
                             c.apply(dir.File("ZVFWIMG5.012"));
                             changed = true;
                           }
                         }).code;
    EXPECT_TRUE(changed) << c.name;
    // kOk for all three changes, removal included: what is programmed is the copy read before the
    // erase.
    EXPECT_EQ(r, kOk) << c.name;
    EXPECT_EQ(box.Flash(0x1080000, 16 * 40), [&] {
      Bytes all;
      for (uint32_t i = 0; i < 40; ++i) {
        const Bytes p = Pattern(0x1080000 + 16 * i, 16);
        all.insert(all.end(), p.begin(), p.end());
      }
      return all;
    }()) << c.name;
    EXPECT_EQ(box.Flash(kSetupSector, 4), Bytes({1, 2, 3, 4})) << c.name << ": the setup sector is not written";
    EXPECT_EQ(box.Flash(kValidMarkerAddress, 4), Bytes({0xAA, 0x55, 0x55, 0xAA})) << c.name;
  }
}

// With verify asked for, the image is read back before the marker, and a box
// that holds something else never gets the marker.
TEST_F(UpdateFixture, VerifyReadsTheImageBackBeforeTheMarker) {
  // A 4-byte record right behind the marker and 50 bytes at 0x1080000, padded to 52.
  WriteImage(S3Line(0x1040004, {1, 2, 3, 4}) + S3Line(0x1080000, Pattern(0x1080000, 50)));
  ASSERT_EQ(UpdateFirmwareShowing(box.commands, progress, MaintenanceFilePath(dir.Path(), kFirmwareBaseName, 12), [this](const std::string& t) { status.push_back(t); },
                                  FirmwareUpdateOptions{.verify = true})
                .code,
            kOk);
  // Read requests for both records' bytes come before the marker.
  const std::vector<Bytes> requests = box.Requests();
  // marker starts past the end and takes the index of the marker's program request when one is
  // seen, so only reads sent before it are counted.
  size_t marker = requests.size(), readsOfRecords = 0;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i][0] == 'h' && RequestAddress(requests[i]) == kValidMarkerAddress) marker = i;
    // 'e' bodies are read requests; reads of the marker address do not count as reads of the
    // records.
    if (requests[i][0] == 'e' && RequestAddress(requests[i]) != kValidMarkerAddress && i < marker) ++readsOfRecords;
  }
  // At least one read for each of the two records.
  EXPECT_GE(readsOfRecords, 2u);
  EXPECT_NE(std::find(status.begin(), status.end(), "Firmware: Verifying Flash ..."), status.end());
  EXPECT_EQ(status.back(), "Firmware: Programming Flash ... passed!");

  // The box flips a bit in the middle of every read: the first read back
  // is the record at 0x1040004, so 0x1040006 is named.
  box.Box().Faults().readbackDiffers = true;
  status.clear();
  FlashResult r = UpdateFirmwareShowing(box.commands, progress, MaintenanceFilePath(dir.Path(), kFirmwareBaseName, 12), [this](const std::string& t) { status.push_back(t); },
                                        FirmwareUpdateOptions{.verify = true});
  EXPECT_EQ(r.code, kFirmwareReadBackDiffers);
  EXPECT_EQ(r.operation, FlashOperation::kReadBack);
  FlashDifference difference = r.difference.value_or(FlashDifference{});
  EXPECT_EQ(difference.address, 0x1040006u);
  EXPECT_EQ(difference.expected, 0x03);
  EXPECT_EQ(difference.found, 0x02);
  EXPECT_EQ(status.back(), "Firmware: Programming Flash ... failed!");
  // The read fault is cleared before the flash is looked at: the marker was never programmed over
  // the image that read back wrong.
  box.Box().Faults().readbackDiffers = false;
  EXPECT_EQ(box.Flash(kValidMarkerAddress, 4), Bytes(4, 0xFF)) << "no marker over an image that reads back wrong";

  // Without --verify only the marker is read back, and it is the firmware
  // that differs as well.
  box.Box().Faults().readbackDiffers = true;
  r = UpdateFirmwareShowing(box.commands, progress, MaintenanceFilePath(dir.Path(), kFirmwareBaseName, 12), nullptr);
  EXPECT_EQ(r.code, kFirmwareReadBackDiffers);
  EXPECT_EQ(r.operation, FlashOperation::kReadBack);
  difference = r.difference.value_or(FlashDifference{});
  // The marker's third byte, 0x55, reads back as 0x54.
  EXPECT_EQ(difference.address, kValidMarkerAddress + 2);
  EXPECT_EQ(difference.expected, 0x55);
  EXPECT_EQ(difference.found, 0x54);
}

TEST_F(UpdateFixture, EraseFailureStopsAtThatSector) {
  const Bytes kept = {1, 2, 3, 4};
  ASSERT_TRUE(box.Box().PutFlash(kFirmwareSector0 + 8, kept));
  ASSERT_TRUE(box.Box().PutFlash(kFirmwareSector2, kept));
  WriteImage(SRecordLine('3', A32(0x1040004), {9, 9, 9, 9}));
  // The second sector's erase fails after the first sector was erased, so its bytes read 0xFF and
  // the third sector is never asked for.
  FailEraseAt(kFirmwareSector1);
  EXPECT_EQ(Update(), kEraseFailed);
  const std::vector<Op> expected = {kEraseAll[0], kEraseAll[1]};
  EXPECT_EQ(Ops(), expected);
  const std::vector<std::string> texts = {"Firmware: Erasing Flash ...", "Firmware: Erasing Flash ... failed!"};
  EXPECT_EQ(status, texts);
  EXPECT_EQ(box.Flash(kFirmwareSector0 + 8, 4), Bytes(4, 0xFF));
  EXPECT_EQ(box.Flash(kFirmwareSector2, 4), kept) << "a later sector is left alone";
}

TEST_F(UpdateFixture, ProgramFailureStopsBeforeLaterRecordsAndTheMarker) {
  WriteImage(SRecordLine('3', A32(0x1040004), {1, 2, 3, 4}) + SRecordLine('3', A32(0x1080000), {5, 6, 7, 8}) +
             SRecordLine('3', A32(0x10C0000), {9, 9, 9, 9}));
  // Three erases, the first record and the failing second record make five requests; the third
  // record and the marker are never sent.
  FailProgramAt(0x1080000);
  EXPECT_EQ(Update(), kProgramFailed);
  const std::vector<Op> ops = Ops();
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops.back().address, 0x1080000u);
  // 66% is two of three equal-length lines, 200/3 truncated; it is the last percentage before the
  // failure text.
  const std::vector<std::string> tail = {"Firmware: Programming Flash ... ( 66% )",
                                         "Firmware: Programming Flash ... failed!"};
  EXPECT_EQ(std::vector<std::string>(status.end() - 2, status.end()), tail);
}

TEST_F(UpdateFixture, MarkerFailureIsReported) {
  WriteImage(SRecordLine('3', A32(0x1080000), {1, 2, 3, 4}));
  // Every record programs, then the marker's own request fails and is the last one sent.
  FailProgramAt(kValidMarkerAddress);
  EXPECT_EQ(Update(), kProgramFailed);
  EXPECT_EQ(Ops().back(), kMarker);
  EXPECT_EQ(status.back(), "Firmware: Programming Flash ... failed!");
}

TEST_F(UpdateFixture, FileFoundRegardlessOfCase) {
  // A lower-case file name is still found for version 12.
  WriteImage(SRecordLine('3', A32(0x1080000), {1, 2, 3, 4}), "zvfwimg5.012");
  EXPECT_EQ(Update(), kOk);
  EXPECT_EQ(Ops().back(), kMarker);
}

// Every one of these must leave the box untouched: not a single erase, and
// no StatusLine text either.
TEST_F(UpdateFixture, BadImagesEraseNothing) {
  const std::string good = SRecordLine('3', A32(0x1080000), {1, 2, 3, 4});
  std::string goodNoEnd = good;
  // goodNoEnd is the good line without its final "\n".
  goodNoEnd.pop_back();
  std::string binary;
  // A fixed seed gives the same 4096 bytes in every run.
  std::mt19937 random(5);
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(random() & 0xFF);
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file at all
    // 12 matches the file name written for each case.
    VersionCode version = 12;
  };
  // Each case has exactly one problem: no file, a version that names no written file, blank lines,
  // a missing or extra character, a wrong checksum, an over-long line, an embedded NUL byte (the
  // string is built with its length so the NUL stays), random bytes, a cut record, an empty file,
  // or records with no data.
  const Case cases[] = {
      {"missing file", std::nullopt},
      {"version 0", good, 0},
      {"version above 255", good, 300},
      {"blank line at the end", good + good + "\n"},
      {"blank CR LF line in the middle", good + "\r\n" + good},
      {"blank CR LF line at the end", S3Line(0x1040004, {9, 9, 9, 9}) + "\r\n"},
      {"last line without line feed", good + goodNoEnd},
      {"space after the checksum", goodNoEnd + " \n"},
      {"wrong checksum", good + "S30901080004010203040B\n"},
      {"a line longer than any record", good + " " + SRecordLine('3', A32(0x1080010), Bytes(250, 0x11))},
      {"NUL byte in a line", good + std::string("S309010800\0" "0401020304E4\n", 24)},
      {"binary", binary},
      {"truncated in the middle of a record", good + good.substr(0, 12)},
      {"empty file", ""},
      {"records without a single data byte", SRecordLine('0', {0, 0}, {'h'}) + SRecordLine('1', {0, 0}, {}) + SRecordLine('9', {0, 0}, {})},
  };
  box.Box().PrepareFirmwareValue(101);
  // The marker and the two bytes after it (0x00 and version 101) must be the same after every
  // case.
  const Bytes installed = box.Flash(kValidMarkerAddress, 6);
  ASSERT_EQ(installed, Bytes({0xAA, 0x55, 0x55, 0xAA, 0x00, 101}));
  for (const Case& c : cases) {
    // A new directory for each case, so no file from an earlier case can be found.
    TempDir fresh;
    if (c.content) std::ofstream(fresh.File("ZVFWIMG5.012"), std::ios::binary) << *c.content;
    box.ClearRequests();
    status.clear();
    EXPECT_EQ(Update(c.version, fresh.Path()), kBadImageFile) << c.name;
    EXPECT_TRUE(Ops().empty()) << c.name;
    EXPECT_TRUE(status.empty()) << c.name;
    EXPECT_EQ(box.Flash(kValidMarkerAddress, 6), installed) << c.name << ": the installed firmware is kept";
  }
}

TEST_F(UpdateFixture, HugeImageWithOneBadLastLineErasesNothing) {
  // Tens of megabytes of good records, spoilt by a stray blank line at the end.
  const std::string line = SRecordLine('3', A32(0x1080000), Bytes(100, 0x3C), 0, "\r\n");
  {
    std::ofstream out(dir.File("ZVFWIMG5.012"), std::ios::binary);
    // Writes whole lines until at least 20 MiB (20 << 20 bytes) have gone out.
    for (size_t written = 0; written < (20u << 20); written += line.size()) out << line;
    // The blank line at the very end is the only bad line.
    out << "\r\n";
  }
  // Even after reading tens of megabytes of good records, the single bad line refuses the image
  // with nothing erased and nothing shown.
  EXPECT_EQ(Update(), kBadImageFile);
  EXPECT_TRUE(Ops().empty());
  EXPECT_TRUE(status.empty());
}

// ---- records merged into blocks

struct Rec {
  uint32_t address;
  // An n of 0 becomes an S5 line, a line with nothing to program.
  size_t n;  // 0: a line with nothing to program
};

// Records one after the other from `start`.
std::vector<Rec> Contiguous(uint32_t start, const std::vector<size_t>& lengths) {
  std::vector<Rec> recs;
  for (size_t n : lengths) {
    recs.push_back({start, n});
    start += static_cast<uint32_t>(n);
  }
  return recs;
}

// Joins two record lists, a first then b.
std::vector<Rec> operator+(std::vector<Rec> a, const std::vector<Rec>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// count copies of n.
std::vector<size_t> Times(size_t count, size_t n) { return std::vector<size_t>(count, n); }

std::string ImageOf(const std::vector<Rec>& recs) {
  std::string image;
  for (const Rec& r : recs) {
    image += r.n == 0 ? SRecordLine('5', {0x00, 0x03}, {}, 0, "\r\n")
                      : testing::S3Line(r.address, Pattern(r.address, r.n));
  }
  return image;
}

TEST_F(UpdateFixture, MergedRecordsGoOutInBlocksThatEndWhereTheyMust) {
  struct Case {
    const char* name;
    std::vector<Rec> records;
    std::vector<size_t> blocks;  // how many data records each request carries, in order
  };
  // The cases assume a 1024-byte block: 37 records of 28 bytes give 36 (1008 bytes) and then 1,
  // since the 37th would reach 1036; in {32, 5, 7, 4, 32}, 32 + 5 is not a whole word, so the
  // block ends after the 5, 7 goes alone, and 4 and 32 share the last block.
  const Case cases[] = {
      {"32 records of 32 bytes fill 1024 bytes", Contiguous(0x1080000, Times(33, 32)), {32, 1}},
      {"a record that would pass 1024 bytes waits", Contiguous(0x1080000, Times(37, 28)), {36, 1}},
      {"the last record's fill fits in 1024", Contiguous(0x1080000, Times(31, 32)) + Contiguous(0x1080000 + 992, {29}), {32}},
      {"but may not pass it", Contiguous(0x1080000, Times(31, 32)) + Contiguous(0x1080000 + 992, {33}), {31, 1}},
      {"sector start 0x1080000", Contiguous(0x107FFC0, Times(4, 32)), {2, 2}},
      {"sector start 0x10C0000", Contiguous(0x10BFFE0, Times(2, 32)), {1, 1}},
      {"register-file image address", Contiguous(0x10CFFE0, Times(2, 32)), {1, 1}},
      {"a record across a sector start goes alone", Contiguous(0x107FFE8, Times(3, 16)), {1, 1, 1}},
      {"right behind the marker", Contiguous(0x1040004, {4, 28, 32}), {3}},
      {"a gap", Contiguous(0x1080000, {32}) + Contiguous(0x1080024, {32}), {1, 1}},
      {"out of order", Contiguous(0x1080020, {32}) + Contiguous(0x1080000, {32}), {1, 1}},
      {"overlapping", Contiguous(0x1080000, {32}) + Contiguous(0x1080010, {32}), {1, 1}},
      {"a record of odd length is the last of its block", Contiguous(0x1080000, {32, 5, 7, 4, 32}), {2, 1, 2}},
      {"lines without data do not end a block", Contiguous(0x1080000, {32}) + std::vector<Rec>{{0, 0}} + Contiguous(0x1080020, {32}), {2}},
  };
  for (const Case& c : cases) {
    box.ClearRequests();
    status.clear();
    WriteImage(ImageOf(c.records));
    ASSERT_EQ(UpdateMerged(), kOk) << c.name;
    std::vector<Op> expected(std::begin(kEraseAll), std::end(kEraseAll));
    // Rebuilds each expected block from the next `count` data records, skipping lines with n == 0,
    // starting at the first record's address and padding only the block's end to a whole word with
    // 0xFF.
    auto rec = c.records.begin();
    for (size_t count : c.blocks) {
      while (rec->n == 0) ++rec;
      Op block = {'P', rec->address, {}};
      for (size_t k = 0; k < count; ++rec) {
        if (rec->n == 0) continue;
        const Bytes data = Pattern(rec->address, rec->n);
        block.data.insert(block.data.end(), data.begin(), data.end());
        ++k;
      }
      while (block.data.size() % 4 != 0) block.data.push_back(0xFF);
      expected.push_back(block);
    }
    // Every case ends with the marker after all blocks.
    expected.push_back(kMarker);
    EXPECT_EQ(Ops(), expected) << c.name;
  }
}

TEST_F(UpdateFixture, MergedProgressShowsTheFilePositionOfEachBlocksLastRecord) {
  // Lines of 24 bytes, the termination record 16: 136 bytes. Record by
  // record this would show 17, 35, 52, 70, 88 and 100 %.
  const std::string image =
      ImageOf(Contiguous(0x1080000, {4, 4, 4}) + Contiguous(0x10C0000, {4, 4})) + "S70500000000FA\r\n";
  // Five 24-byte lines and the 16-byte termination: the first block ends at 72 bytes (52%, 72 *
  // 100 / 136 truncated), the second at 120 (88%).
  ASSERT_EQ(image.size(), 136u);
  WriteImage(image);
  ASSERT_EQ(UpdateMerged(), kOk);
  const std::vector<std::string> expected = {
      "Firmware: Erasing Flash ...",           "Firmware: Programming Flash ...",
      "Firmware: Programming Flash ... ( 52% )",  // 72 of 136 bytes
      "Firmware: Programming Flash ... ( 88% )",  // 120
      "Firmware: Programming Flash ... ( 100% )", // the end of the file
      "Firmware: Programming Flash ... passed!",
  };
  EXPECT_EQ(status, expected);
  // Each percentage right after its block: erases, then one block, then two,
  // and the end of the file before the marker.
  EXPECT_EQ(std::vector<size_t>(opsAtStatus.begin() + 2, opsAtStatus.end() - 1),
            (std::vector<size_t>{4, 5, 5}));
  EXPECT_EQ(progress, 100);

  // A percentage equal to the remembered one is not shown again.
  status.clear();
  // With 52 remembered, the first block shows nothing and only 88% and 100% appear.
  progress = 52;
  ASSERT_EQ(UpdateMerged(), kOk);
  EXPECT_EQ(ProgressTexts(), (std::vector<std::string>{"Firmware: Programming Flash ... ( 88% )",
                                                       "Firmware: Programming Flash ... ( 100% )"}));
}

TEST_F(UpdateFixture, AFailingBlockStopsTheMergedUpdateWithItsCode) {
  // Lines of 80 bytes: the failing block's last record ends at 320 of 400.
  WriteImage(ImageOf(Contiguous(0x1080000, {32, 32}) + Contiguous(0x10C0000, {32, 32}) + Contiguous(0x10C0100, {32})));
  FailProgramAt(0x10C0000);
  EXPECT_EQ(UpdateMerged(), kProgramFailed);
  const std::vector<Op> ops = Ops();
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops[3].address, 0x1080000u);
  EXPECT_EQ(ops[3].data.size(), 64u);
  EXPECT_EQ(ops[4].address, 0x10C0000u);
  EXPECT_EQ(ops[4].data.size(), 64u);
  // 80% is 320 of 400 bytes, where the failing block's last record ends.
  const std::vector<std::string> tail = {"Firmware: Programming Flash ... ( 80% )",
                                         "Firmware: Programming Flash ... failed!"};
  EXPECT_EQ(std::vector<std::string>(status.end() - 2, status.end()), tail);

  // The marker's own failure as well.
  box.ClearRequests();
  status.clear();
  // Replaces the earlier failing address, so the blocks now succeed and only the marker fails.
  FailProgramAt(kValidMarkerAddress);
  EXPECT_EQ(UpdateMerged(), kProgramFailed);
  EXPECT_EQ(Ops().back(), kMarker);
  EXPECT_EQ(status.back(), "Firmware: Programming Flash ... failed!");
}

}  // namespace
}  // namespace zev

namespace zev {
namespace {

// Answers 1 to 3 erase, 4 to 8 program the five records, 9 is the read that
// lets a late answer show. A copy of answer 4 arrives while the box is slow
// with answer 8 (the same sequence bits), so the link takes it for the last
// record's; the last record's own answer then shows during the read.
struct LateCopyCase {
  const char* name;
  std::vector<std::string> faults;
  ResultCode result;
  bool marker;
};

TEST(UpdateOnAnUncleanLine, ASignAfterTheLastRecordIsSettledByReadingTheImageBack) {
  // Answer 4 arrives a second time after the given 50, while answer 8 is held back by the given
  // 200.
  const std::vector<std::string> copy = {"--late-copy", "4:50", "--delay", "8:200"};
  std::vector<std::string> refused = copy;
  // The fifth and last record, 0x1080000 + 4 * 64, is also refused by the box.
  refused.insert(refused.end(), {"--fail-program", "0x1080100"});
  const LateCopyCase cases[] = {
      {"the last record was programmed after all", copy, kOk, true},
      {"the last record was refused", refused, kLineNotClean, false},
  };
  for (const LateCopyCase& c : cases) {
    TempDir dir;
    SimBox box(c.faults);
    ASSERT_EQ(box.Open(), kOk) << c.name;
    std::string image;
    for (uint32_t i = 0; i < 5; ++i) image += S3Line(0x1080000 + 64 * i, Pattern(0x1080000 + 64 * i, 64));
    std::ofstream(dir.File("ZVFWIMG5.012"), std::ios::binary) << image;
    uint16_t progress = 0;
    std::vector<std::string> status;
    const FlashResult r =
        UpdateFirmwareShowing(box.commands, progress, MaintenanceFilePath(dir.Path(), kFirmwareBaseName, 12), [&](const std::string& t) { status.push_back(t); });
    EXPECT_EQ(r.code, c.result) << c.name;
    // The image is read back in both cases even though verify was not asked for.
    EXPECT_NE(std::find(status.begin(), status.end(), "Firmware: Verifying Flash ..."), status.end()) << c.name;
    // The marker is present only when the read-back found the flash like the image.
    EXPECT_EQ(box.Flash(kValidMarkerAddress, 4) == Bytes({0xAA, 0x55, 0x55, 0xAA}), c.marker) << c.name;
    if (!c.marker) {
      // When the read-back differs, the update stops in the read-back, not at the marker.
      EXPECT_EQ(r.operation, FlashOperation::kReadBack) << c.name;
    }
  }
}

}  // namespace
}  // namespace zev
