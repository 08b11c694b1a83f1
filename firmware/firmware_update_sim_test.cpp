// UpdateFirmware on the real serial channel against zev5-sim on a pty.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "firmware/firmware_update.h"
#include "firmware/flash_layout.h"
#include "loader/loader_commands.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::SimProcess;
using testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Fills n bytes with a value derived from each byte's address, (address + i) * 13 + 1 truncated to
// 8 bits, so a record's expected flash content can be rebuilt from its address and length alone;
// for 0x1040004 the first byte is 4 * 13 + 1 = 0x35.
Bytes Pattern(uint32_t address, size_t n) {
  Bytes b;
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>((address + i) * 13 + 1));
  return b;
}

class SimUpdate : public ::testing::Test {
 protected:
  // An ASSERT failure here returns early and leaves link or commands unset, which is why TearDown
  // checks link before closing it.
  void Start(const std::vector<std::string>& args) {
    sim = std::make_unique<SimProcess>(args);
    ASSERT_TRUE(sim->Started()) << sim->ErrorOutput();
    link = std::make_unique<LoaderLink>(MakeSystemSerialChannel());
    ASSERT_EQ(link->OpenLink(sim->Port(), 115200), kOk);
    commands = std::make_unique<LoaderCommands>(*link);
    SetMaintenanceDirectory(dir.Path());
  }
  // Resets the maintenance directory so the next test does not search this fixture's temporary
  // directory.
  void TearDown() override {
    if (link) link->CloseLink();
    SetMaintenanceDirectory("");
  }
  // A failed read is counted as an EXPECT failure and returns the zero-filled buffer, so the
  // comparison that follows fails as well.
  Bytes Read(uint32_t address, uint16_t n) {
    Bytes out(n, 0);
    EXPECT_EQ(commands->ReadMemory(address, n, out.data()), kOk);
    return out;
  }

  TempDir dir;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<LoaderLink> link;
  std::unique_ptr<LoaderCommands> commands;
  // Handed to UpdateFirmware as the last percentage shown; starts at 0 in each test.
  uint16_t progress = 0;
};

TEST_F(SimUpdate, FlashHoldsEveryRecordAndTheMarker) {
  Start({"--firmware-value", "101"});
  // Records across all three firmware sectors, with lengths that need padding.
  struct Record {
    uint32_t address;
    size_t n;
  };
  const Record records[] = {{0x1040004, 32}, {0x1040024, 5}, {0x1080000, 64}, {0x10C0100, 3}};
  std::string image = "S00600004844521B\r\n";
  for (const Record& r : records) image += testing::S3Line(r.address, Pattern(r.address, r.n));
  image += "S70500000000FA\r\n";
  std::ofstream(dir.File("ZVFWIMG5.102"), std::ios::binary) << image;

  const Bytes old = {0x12, 0x34, 0x56, 0x78};
  // Put inside the first firmware sector but away from every record, so the last check can tell
  // that the erase ran before programming.
  ASSERT_EQ(commands->ProgramMemory(0x1040100, 4, old.data()), kOk);

  std::vector<std::string> status;
  ASSERT_EQ(UpdateFirmware(*commands, progress, 102, [&](const std::string& t) { status.push_back(t); }), kOk);
  EXPECT_EQ(status.back(), "Firmware: Programming Flash ... passed!");
  EXPECT_EQ(Read(kValidMarkerAddress, 4), Bytes({0xAA, 0x55, 0x55, 0xAA}));
  for (const Record& r : records) {
    Bytes expected = Pattern(r.address, r.n);
    while (expected.size() % 4) expected.push_back(0xFF);
    EXPECT_EQ(Read(r.address, static_cast<uint16_t>(expected.size())), expected) << std::hex << r.address;
  }
  // The old firmware's bytes are gone: the sectors were erased first.
  EXPECT_EQ(Read(0x1040100, 4), Bytes(4, 0xFF));
}

TEST_F(SimUpdate, EraseFailureLeavesLaterSectorsAlone) {
  // The erase of 0x1080000 fails, so the bytes at kFirmwareSector0 + 8 read 0xFF afterwards while
  // kFirmwareSector2 keeps what was put there.
  Start({"--fail-erase", "0x1080000"});
  const Bytes kept = {1, 2, 3, 4};
  ASSERT_EQ(commands->ProgramMemory(kFirmwareSector2, 4, kept.data()), kOk);
  ASSERT_EQ(commands->ProgramMemory(kFirmwareSector0 + 8, 4, kept.data()), kOk);
  std::ofstream(dir.File("ZVFWIMG5.102"), std::ios::binary) << testing::S3Line(0x1040004, {9, 9, 9, 9});
  EXPECT_EQ(UpdateFirmware(*commands, progress, 102, nullptr), kEraseFailed);
  EXPECT_EQ(Read(kFirmwareSector0 + 8, 4), Bytes(4, 0xFF));
  EXPECT_EQ(Read(kFirmwareSector2, 4), kept);
}

TEST_F(SimUpdate, BadLastLineKeepsTheInstalledFirmware) {
  Start({"--firmware-value", "101"});
  // The trailing "\r\n" adds a blank line, which makes the image bad; the six bytes from the
  // marker must still hold the installed marker and value 101.
  std::ofstream(dir.File("ZVFWIMG5.102"), std::ios::binary) << testing::S3Line(0x1040004, {9, 9, 9, 9}) << "\r\n";
  EXPECT_EQ(UpdateFirmware(*commands, progress, 102, nullptr), kBadImageFile);
  EXPECT_EQ(Read(kValidMarkerAddress, 6), Bytes({0xAA, 0x55, 0x55, 0xAA, 0x00, 101}));
}

}  // namespace
}  // namespace zev
