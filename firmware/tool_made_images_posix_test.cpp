// Firmware images as tool chains write them: records with counts up to 0xFF
// (lines of 514 characters), with LF or CR LF line ends, made in the test by
// binutils' objcopy and srecord's srec_cat from a binary of the test's own,
// then programmed into the simulated box and compared byte for byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "files/text_file.h"
#include "firmware/firmware_update.h"
#include "firmware/flash_layout.h"
#include "firmware/s_record.h"
#include "tests/support/files.h"
#include "tests/support/recording_observer.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_box.h"
#include "tests/support/sim_process.h"
#include "tests/support/srec_tools.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::RequestAddress;
using testing::SimBox;
using testing::TempDir;

Bytes Payload(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// `pattern` with IN, OUT and ADDR (0x...) put in.
std::string Command(std::string pattern, const std::string& in, const std::string& out, uint32_t address) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(address));
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"IN", "'" + in + "'"},
                                   {"OUT", "'" + out + "'"}, {"ADDR", hex}}) {
    for (size_t at = pattern.find(key); at != std::string::npos; at = pattern.find(key, at + value.size())) {
      pattern.replace(at, key.size(), value);
    }
  }
  return pattern;
}

struct ToolImage {
  const char* program;  // skipped with a message when it is not installed
  const char* command;
  uint32_t address;
  size_t bytes;
};

class ToolMadeImages : public ::testing::Test {
 protected:
  // Writes `payload` as a binary and has the tool turn it into the image
  // "ZVFWIMG5.012"; false (with the test failed) when the tool fails.
  bool MakeImage(const ToolImage& tool, const Bytes& payload, uint32_t address) {
    testing::WriteFile(dir.File("in.bin"), payload);
    std::string output;
    const std::string command = Command(tool.command, dir.File("in.bin"), dir.File("ZVFWIMG5.012"), address);
    EXPECT_TRUE(testing::RunTool(command, output)) << command << "\n" << output;
    return !HasFailure();
  }

  // Updates a fresh box from the image, record by record or merged, and
  // checks the firmware sectors' start up to past the payload: the marker,
  // erased bytes, the payload, erased bytes.
  void UpdateAndCompare(const ToolImage& tool) {
    const Bytes payload = Payload(tool.bytes, tool.address);
    ASSERT_TRUE(MakeImage(tool, payload, tool.address));
    const std::string image = testing::ReadFile(dir.File("ZVFWIMG5.012"));
    ASSERT_EQ(testing::LongestLine(image), kSRecordLineChars) << "the tool wrote no record of count 0xFF:\n" << image;

    Bytes expected(tool.address + tool.bytes + 64 - kFirmwareSector0, 0xFF);
    std::copy(std::begin(kValidMarker), std::end(kValidMarker), expected.begin());
    std::copy(payload.begin(), payload.end(), expected.begin() + (tool.address - kFirmwareSector0));
    for (const bool merge : {false, true}) {
      SCOPED_TRACE(merge ? "merged" : "record by record");
      SimBox box;
      ASSERT_EQ(box.Open(), kOk);
      uint16_t shown = 0;
      ASSERT_EQ(testing::UpdateFirmwareShowing(box.commands, shown, MaintenanceFilePath(dir.Path(), kFirmwareBaseName, 12), {}, FirmwareUpdateOptions{.mergeRecords = merge})
                    .code,
                kOk);
      EXPECT_EQ(box.Flash(kFirmwareSector0, expected.size()), expected);
      for (const Bytes& body : box.Requests()) {
        if (body[0] != 'h') continue;
        const size_t length = body.size() - 7;
        EXPECT_EQ(length % 4, 0u) << std::hex << RequestAddress(body);
        EXPECT_LE(length, merge ? kProgramBlockLimit : PaddedRecordLength(kSRecordMaxCount - 3));
      }
    }
  }

  TempDir dir;
};

TEST_F(ToolMadeImages, ObjcopyRecordsOf250BytesWithCrLf) {
  if (!testing::HaveTool("objcopy")) GTEST_SKIP() << "objcopy (package binutils) is not installed";
  UpdateAndCompare({"objcopy", "objcopy -I binary -O srec --srec-len=250 --change-addresses=ADDR IN OUT", 0x1040010,
                    3000});
}

TEST_F(ToolMadeImages, SrecCatRecordsOf250BytesWithLf) {
  if (!testing::HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat (package srecord) is not installed";
  // An odd start: srec_cat aligns its records, so some come out short and
  // need fill, and merged blocks have to wait for whole words.
  UpdateAndCompare({"srec_cat", "srec_cat IN -binary -offset ADDR -Output_Block_Size=250 -o OUT", 0x1080006, 3001});
}

// 252 data bytes fit a count of 0xFF only with a 16-bit address, which no
// firmware record has; such a file is still read line by line in whole
// records, with every byte where the tool put it.
TEST_F(ToolMadeImages, SrecCatRecordsOf252BytesAreReadWhole) {
  if (!testing::HaveTool("srec_cat")) GTEST_SKIP() << "srec_cat (package srecord) is not installed";
  const Bytes payload = Payload(2000, 7);
  ASSERT_TRUE(MakeImage({"srec_cat", "srec_cat IN -binary -Output_Block_Size=252 -o OUT", 0, 0}, payload, 0));
  TextFile file;
  ASSERT_TRUE(file.Open(dir.File("ZVFWIMG5.012")));
  Bytes read(payload.size(), 0);
  std::string line;
  size_t records = 0;
  for (uint64_t number = 1; file.ReadLine(line, kSRecordLineLimit) == TextFile::Read::kLine; ++number) {
    SRecord record;
    const int n = DecodeSRecord(line, record);
    ASSERT_GE(n, 0) << "line " << number << ": " << line;
    if (n == 0) continue;
    ASSERT_LE(record.address + static_cast<size_t>(n), read.size()) << "line " << number;
    std::copy(record.data.begin(), record.data.begin() + n, read.begin() + record.address);
    if (n == 252) ++records;
  }
  EXPECT_EQ(read, payload);
  EXPECT_GE(records, 7u);
}

}  // namespace
}  // namespace zev
