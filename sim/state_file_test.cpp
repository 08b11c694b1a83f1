/*
 * Checks the state format end to end. A round trip through text keeps flash, rows, UES and
 * identity, and an erased box writes no flash lines. Bad text is refused, with the line or the
 * value named and the box left alone, and hand-written text is accepted. Files on disk save and
 * load, and anything but a regular file is refused.
 */
#include "sim/state_file.h"

#include <fstream>
#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/sim_process.h"

namespace zev5sim {
namespace {

TEST(SimStateFile, RoundTripKeepsFlashLogicAndIdentity) {
  Device d;
  d.SetLoaderVersion(0x0203);
  ASSERT_TRUE(d.SetSerial("2001234567"));
  d.SetFallbackLogicValue(7);
  d.PrepareFirmwareValue(0x2965);
  ASSERT_TRUE(d.PutFlash(0x10FFFFF, {0x00}));  // the very last byte
  ASSERT_TRUE(d.PutFlash(0x1008000, {0x02, 0xE5, 0xA7}));
  // Only the first and last fuses of row 133 are cleared, so both ends of a row have to survive
  // the round trip.
  std::string row(kRowFuses, '1');
  row[0] = '0';
  row[239] = '0';
  ASSERT_TRUE(d.SetRow(133, row));
  ASSERT_TRUE(d.SetUes(Device::UesBitsOf("K4702D8042")));

  std::string text = FormatState(d);
  EXPECT_NE(text.find("01040000: AA 55 55 AA 29 65"), std::string::npos) << text;

  Device back;
  std::string error;
  ASSERT_TRUE(ParseState(text, back, error)) << error;
  EXPECT_EQ(back.Flash(), d.Flash());
  EXPECT_EQ(back.Row(133), row);
  // Row 0 was never written, so it must come back with every fuse '1'.
  EXPECT_EQ(back.Row(0), std::string(kRowFuses, '1'));
  EXPECT_EQ(back.Ues(), d.Ues());
  EXPECT_EQ(back.LoaderVersion(), 0x0203);
  EXPECT_EQ(back.Serial(), "2001234567");
  EXPECT_EQ(back.FallbackLogicValue(), 7);
  EXPECT_EQ(back.StoredLogicValue(), 8042);
  EXPECT_EQ(back.StoredFirmwareValue(), 0x2965);
}

TEST(SimStateFile, ErasedBoxWritesNoFlashLines) {
  std::string text = FormatState(Device{});
  std::string flash = text.substr(text.find("[flash]") + 7);
  // Only newlines may follow the [flash] header.
  EXPECT_EQ(flash.find_first_not_of("\n"), std::string::npos) << flash;
}

TEST(SimStateFile, BadTextIsRefusedAndLeavesTheBoxAlone) {
  const struct {
    const char* name;
    const char* text;
    const char* mention;
  } cases[] = {
      {"flash outside the sectors", "[flash]\n01000000: 00\n", "line 2"},
      {"flash running past the end", "[flash]\n010FFFFF: 00 00\n", "outside"},
      {"bad byte", "[flash]\n01040000: 0G\n", "0G"},
      {"three-digit byte", "[flash]\n01040000: 100\n", "100"},
      {"no address", "[flash]\nAA 55\n", "ADDRESS"},
      {"short serial", "[identity]\nserial = 123\n", "serial"},
      {"loader version too big", "[identity]\nloader-version = 70000\n", "loader-version"},
      {"negative number", "[identity]\nloader-version = -1\n", "loader-version"},
      {"short row", "[logic]\nrow 3 = 0101\n", "240"},
      {"row number too big", "[logic]\nrow 134 = 0\n", "row"},
      {"ues with other characters", "[logic]\nues = 2\n", "ues"},
      {"unknown section", "[box]\n", "box"},
      {"value outside a section", "serial = 12345678\n", "section"},
      {"unknown key", "[identity]\ncolour = red\n", "colour"},
  };
  for (const auto& c : cases) {
    // Each case starts from a device with one flash byte set and the default serial, so the test
    // can see that a refused parse changed neither.
    Device d;
    d.PutFlash(0x1040000, {0x12});
    std::string error;
    EXPECT_FALSE(ParseState(c.text, d, error)) << c.name;
    EXPECT_NE(error.find(c.mention), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(d.FlashByte(0x1040000), 0x12) << c.name;
    EXPECT_EQ(d.Serial(), "12345678") << c.name;
  }
}

TEST(SimStateFile, HandWrittenStatePreparesABox) {
  Device d;
  std::string error;
  // Leading spaces, lowercase hex, a comment and a blank line are all accepted.
  ASSERT_TRUE(ParseState("# a box\n[identity]\nserial = 87654321\n\n[flash]\n  01008000: 02 e5 a7\n", d, error))
      << error;
  EXPECT_EQ(d.Serial(), "87654321");
  EXPECT_EQ(d.FlashByte(0x1008002), 0xA7);
  // The byte after the three written ones stays erased.
  EXPECT_EQ(d.FlashByte(0x1008003), 0xFF);
}

TEST(SimStateFile, SaveAndLoadThroughAFile) {
  zev::testing::TempDir dir;
  Device d;
  d.PutFlash(0x10D0000, {1, 2, 3});
  std::string error;
  ASSERT_TRUE(SaveState(dir.File("box.state"), d, error)) << error;
  Device back;
  ASSERT_TRUE(LoadState(dir.File("box.state"), back, error)) << error;
  EXPECT_EQ(back.FlashByte(0x10D0002), 3);

  // A missing file is an error for LoadState, and the message names the file; saving into a
  // directory that does not exist fails.
  EXPECT_FALSE(LoadState(dir.File("missing.state"), back, error));
  EXPECT_NE(error.find("missing.state"), std::string::npos);
  EXPECT_FALSE(SaveState(dir.File("no/such/dir/box.state"), d, error));
}

TEST(SimStateFile, OnlyARegularFileIsLoaded) {
  zev::testing::TempDir dir;
  const std::string fifo = dir.File("pipe.state");
  for (const auto& bad : zev::testing::NotRegularFiles(dir.Path(), fifo)) {
    Device d;
    d.PutFlash(0x1040000, {0x12});
    std::string error;
    bool loaded = true;
    // The load must return in time, as an open of a named pipe would not, and it must fail with
    // the path named and the device untouched.
    ASSERT_TRUE(zev::testing::ReturnsInTime([&] { loaded = LoadState(bad.path, d, error); }, fifo)) << bad.what;
    EXPECT_FALSE(loaded) << bad.what;
    EXPECT_NE(error.find(bad.path), std::string::npos) << bad.what << ": " << error;
    EXPECT_EQ(d.FlashByte(0x1040000), 0x12) << bad.what;
  }
}

}  // namespace
}  // namespace zev5sim
