#include "firmware/firmware_update.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "firmware/flash_layout.h"
#include "loader/loader_commands.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::HexText;
using testing::SRecordLine;
using testing::Unframe;
using testing::ScriptedChannel;
using testing::TempDir;

Bytes A32(uint32_t a) {
  return {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
          static_cast<uint8_t>(a)};
}

uint32_t Be32(const Bytes& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// What the box was asked to do, in order.
struct Op {
  char kind;  // 'E' erase, 'P' program
  uint32_t address;
  Bytes data;
  bool operator==(const Op& o) const { return kind == o.kind && address == o.address && data == o.data; }
};

void PrintTo(const Op& op, std::ostream* os) {
  *os << op.kind << " 0x" << std::hex << op.address << " [" << HexText(op.data) << "]";
}

// A box on a scripted line that takes EraseSector and ProgramMemory and can be
// told to refuse either at one address.
class UpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.Path().empty());
    SetMaintenanceDirectory(dir.Path());
    auto channel = std::make_unique<ScriptedChannel>();
    ScriptedChannel* ch = channel.get();
    link = std::make_unique<LoaderLink>(std::move(channel));
    ch->responder = [this](ScriptedChannel& c, const Bytes& written) {
      Bytes payload = Unframe(written);
      if (payload.size() < 2) return;
      if (!link->IsOpen()) {
        c.QueueFrame({0x00, 0x01, 0x01});
        return;
      }
      Bytes body(payload.begin() + 2, payload.end());
      Bytes answer;
      if (body.size() == 5 && body[0] == 'g') {
        const uint32_t a = Be32(body, 1);
        ops.push_back({'E', a, {}});
        answer = {'g', static_cast<uint8_t>(a == failEraseAt ? 1 : 0)};
      } else if (body.size() >= 7 && body[0] == 'h') {
        const uint32_t a = Be32(body, 1);
        ops.push_back({'P', a, Bytes(body.begin() + 7, body.end())});
        answer = {'h', static_cast<uint8_t>(a == failProgramAt ? 1 : 0), 0, 0, 0, 0};
      } else {
        return;
      }
      Bytes framed = {static_cast<uint8_t>(answer.size() >> 8), static_cast<uint8_t>(answer.size())};
      framed.insert(framed.end(), answer.begin(), answer.end());
      c.QueueFrame(framed);
    };
    ASSERT_EQ(link->OpenLink("COM1", 115200), kOk);
    commands = std::make_unique<LoaderCommands>(*link);
  }
  void TearDown() override { SetMaintenanceDirectory(""); }

  void WriteImage(const std::string& content, const char* name = "ZVFWIMG5.012") {
    std::ofstream(dir.File(name), std::ios::binary) << content;
  }
  ResultCode Update(VersionCode version = 12) {
    return UpdateFirmware(*commands, progress, version, [this](const std::string& t) { status.push_back(t); });
  }
  std::vector<std::string> ProgressTexts() const {
    std::vector<std::string> out;
    for (const auto& t : status)
      if (t.find("( ") != std::string::npos) out.push_back(t);
    return out;
  }

  TempDir dir;
  std::unique_ptr<LoaderLink> link;
  std::unique_ptr<LoaderCommands> commands;
  std::vector<Op> ops;
  std::vector<std::string> status;
  uint16_t progress = 0;
  uint32_t failEraseAt = 0xFFFFFFFF;
  uint32_t failProgramAt = 0xFFFFFFFF;
};

const Op kEraseAll[] = {{'E', kFirmwareSector0, {}}, {'E', kFirmwareSector1, {}}, {'E', kFirmwareSector2, {}}};
const Op kMarker = {'P', kValidMarkerAddress, {0xAA, 0x55, 0x55, 0xAA}};

TEST_F(UpdateFixture, ProgramsEveryDataRecordPaddedThenTheMarker) {
  for (const char* end : {"\n", "\r\n"}) {
    ops.clear();
    status.clear();
    WriteImage(SRecordLine('0', {0, 0}, {'Z', 'V'}, 0, end) +
               SRecordLine('3', A32(0x1080000), {1, 2, 3, 4, 5}, 0, end) +
               SRecordLine('3', A32(0x10C0010), {9, 8, 7, 6}, 0, end) +
               SRecordLine('1', {0x00, 0x20}, {}, 0, end) +            // no data: nothing sent
               SRecordLine('3', A32(0x1040004), {0xA1}, 0, end) +
               SRecordLine('5', {0x00, 0x04}, {}, 0, end) +
               SRecordLine('7', {0, 0, 0, 0}, {}, 0, end));
    ASSERT_EQ(Update(), kOk) << "line end " << (end[1] ? "CR LF" : "LF");
    const std::vector<Op> expected = {
        kEraseAll[0], kEraseAll[1], kEraseAll[2],
        {'P', 0x1080000, {1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}},
        {'P', 0x10C0010, {9, 8, 7, 6}},
        {'P', 0x1040004, {0xA1, 0xFF, 0xFF, 0xFF}},
        kMarker,
    };
    EXPECT_EQ(ops, expected);
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(status[0], "Firmware: Erasing Flash ...");
    EXPECT_EQ(status[1], "Firmware: Programming Flash ...");
    EXPECT_EQ(status.back(), "Firmware: Programming Flash ... passed!");
    EXPECT_EQ(ProgressTexts().back(), "Firmware: Programming Flash ... ( 100% )");
  }
}

TEST_F(UpdateFixture, ProgressFollowsTheReadPositionAndRemembersTheLastValue) {
  // 50 lines of 20 bytes each with CR LF: 1000 bytes, the first line gives 2 %.
  std::string image;
  for (int i = 0; i < 50; ++i) image += SRecordLine('3', A32(0x1080000 + 4 * static_cast<uint32_t>(i)), {1, 2}, 0, "\r\n");
  ASSERT_EQ(image.size(), 1000u);
  WriteImage(image);
  ASSERT_EQ(Update(), kOk);
  std::vector<std::string> expected;
  for (int p = 2; p <= 100; p += 2) expected.push_back("Firmware: Programming Flash ... ( " + std::to_string(p) + "% )");
  EXPECT_EQ(ProgressTexts(), expected);
  EXPECT_EQ(progress, 100);

  // A percentage equal to the remembered one is not shown again.
  status.clear();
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
  };
  for (const Case& c : cases) {
    ops.clear();
    status.clear();
    WriteImage(SRecordLine('3', A32(0x1080000), {5, 6, 7, 8}) + c.record + SRecordLine('7', {0, 0, 0, 0}, {}));
    const ResultCode r = Update();
    if (c.accepted) {
      EXPECT_EQ(r, kOk) << c.name;
      continue;
    }
    EXPECT_EQ(r, kBadImageFile) << c.name;
    EXPECT_TRUE(ops.empty()) << c.name << ": nothing erased or programmed";
    EXPECT_TRUE(status.empty()) << c.name;
  }
}

TEST_F(UpdateFixture, EraseFailureStopsAtThatSector) {
  WriteImage(SRecordLine('3', A32(0x1040004), {1, 2, 3, 4}));
  failEraseAt = kFirmwareSector1;
  EXPECT_EQ(Update(), kEraseFailed);
  const std::vector<Op> expected = {kEraseAll[0], kEraseAll[1]};
  EXPECT_EQ(ops, expected);
  const std::vector<std::string> texts = {"Firmware: Erasing Flash ...", "Firmware: Erasing Flash ... failed!"};
  EXPECT_EQ(status, texts);
}

TEST_F(UpdateFixture, ProgramFailureStopsBeforeLaterRecordsAndTheMarker) {
  WriteImage(SRecordLine('3', A32(0x1040004), {1, 2, 3, 4}) + SRecordLine('3', A32(0x1080000), {5, 6, 7, 8}) +
             SRecordLine('3', A32(0x10C0000), {9, 9, 9, 9}));
  failProgramAt = 0x1080000;
  EXPECT_EQ(Update(), kProgramFailed);
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops.back().address, 0x1080000u);
  const std::vector<std::string> tail = {"Firmware: Programming Flash ... ( 66% )",
                                         "Firmware: Programming Flash ... failed!"};
  EXPECT_EQ(std::vector<std::string>(status.end() - 2, status.end()), tail);
}

TEST_F(UpdateFixture, MarkerFailureIsReported) {
  WriteImage(SRecordLine('3', A32(0x1080000), {1, 2, 3, 4}));
  failProgramAt = kValidMarkerAddress;
  EXPECT_EQ(Update(), kProgramFailed);
  EXPECT_EQ(ops.back(), kMarker);
  EXPECT_EQ(status.back(), "Firmware: Programming Flash ... failed!");
}

TEST_F(UpdateFixture, FileFoundRegardlessOfCase) {
  WriteImage(SRecordLine('3', A32(0x1080000), {1, 2, 3, 4}), "zvfwimg5.012");
  EXPECT_EQ(Update(), kOk);
  EXPECT_EQ(ops.back(), kMarker);
}

// Every one of these must leave the box untouched: not a single erase, and
// no StatusLine text either.
TEST_F(UpdateFixture, BadImagesEraseNothing) {
  const std::string good = SRecordLine('3', A32(0x1080000), {1, 2, 3, 4});
  std::string goodNoEnd = good;
  goodNoEnd.pop_back();
  std::string binary;
  std::mt19937 random(5);
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(random() & 0xFF);
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file at all
    VersionCode version = 12;
  };
  const Case cases[] = {
      {"missing file", std::nullopt},
      {"version 0", good, 0},
      {"version above 255", good, 300},
      {"blank line at the end", good + good + "\n"},
      {"blank CR LF line in the middle", good + "\r\n" + good},
      {"last line without line feed", good + goodNoEnd},
      {"space after the checksum", goodNoEnd + " \n"},
      {"wrong checksum", good + "S30901080004010203040B\n"},
      {"count 126 does not fit one read", good + SRecordLine('1', {0, 0}, Bytes(123, 0x11))},
      {"NUL byte in a line", good + std::string("S309010800\0" "0401020304E4\n", 24)},
      {"binary", binary},
      {"truncated in the middle of a record", good + good.substr(0, 12)},
      {"empty file", ""},
      {"records without a single data byte", SRecordLine('0', {0, 0}, {'h'}) + SRecordLine('1', {0, 0}, {}) + SRecordLine('9', {0, 0}, {})},
  };
  for (const Case& c : cases) {
    TempDir fresh;
    SetMaintenanceDirectory(fresh.Path());
    if (c.content) std::ofstream(fresh.File("ZVFWIMG5.012"), std::ios::binary) << *c.content;
    ops.clear();
    status.clear();
    EXPECT_EQ(Update(c.version), kBadImageFile) << c.name;
    EXPECT_TRUE(ops.empty()) << c.name;
    EXPECT_TRUE(status.empty()) << c.name;
  }
}

TEST_F(UpdateFixture, HugeImageWithOneBadLastLineErasesNothing) {
  // Tens of megabytes of good records, spoilt by a stray blank line at the end.
  const std::string line = SRecordLine('3', A32(0x1080000), Bytes(100, 0x3C), 0, "\r\n");
  {
    std::ofstream out(dir.File("ZVFWIMG5.012"), std::ios::binary);
    for (size_t written = 0; written < (20u << 20); written += line.size()) out << line;
    out << "\r\n";
  }
  EXPECT_EQ(Update(), kBadImageFile);
  EXPECT_TRUE(ops.empty());
  EXPECT_TRUE(status.empty());
}

}  // namespace
}  // namespace zev
