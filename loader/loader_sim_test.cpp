// The loader commands and the identification on the simulator's box,
// in-process: its device model and loader behind an in-memory channel.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader/loader_commands.h"
#include "loader/mac_address.h"
#include "loader/target_identity.h"
#include "tests/support/scripted_channel.h"
#include "tests/support/sim_box.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::SimBox;
using testing::SimChannel;

// FlashFaultsBecomeTheirCodes passes the same address to --fail-erase, so in that test erasing
// this sector is made to fail.
constexpr uint32_t kSectorA = 0x1080000;  // a firmware-free sector of the simulated box

// Eight bits per character, most significant first, padded with '0' to 120.
std::string SignatureBits(const std::string& text) {
  std::string bits;
  for (unsigned char c : text) {
    // For 'A' (0x41) this appends 01000001.
    for (int b = 7; b >= 0; --b) bits += ((c >> b) & 1) ? '1' : '0';
  }
  // The resize also cuts: text past 15 characters loses its extra bits, so the result is always
  // exactly kLogicSignatureBits long.
  bits.resize(kLogicSignatureBits, '0');
  return bits;
}

// Byte i is (i * 31 + seed) mod 256. Seed 1 gives 1, 32, 63, ... and seed 99 gives 99, 130, ...,
// so blocks with different seeds differ at every index.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed);
  return b;
}

TEST(LoaderOnSim, IdentifiesTheBox) {
  struct Case {
    std::vector<std::string> args;
    TargetIdentity expected;
  };
  // Worked: 0xE965 is above 0xBFFF, so adding 0x4000 wraps it to 0x2965, and subtracting 0x2900
  // leaves 101; 8100 - 8000 gives 100. 0x2900 gives 0 and 8999 gives 999. 0x2A00 gives 256 and
  // 9000 gives 1000, both past their limits, so both read 0. The cases without --loader-version or
  // --serial expect 5 and 12345678 from the simulator.
  const Case cases[] = {
      {{"--loader-version", "7", "--firmware-value", "0xE965", "--logic-value", "8100", "--serial", "12345678CD"},
       {7, 101, 100, "12345678CD"}},
      {{"--firmware-value", "0x2900", "--logic-value", "8999", "--serial", "ABCDEFGH"}, {5, 0, 999, "ABCDEFGH"}},
      {{"--firmware-value", "0x2A00", "--logic-value", "9000"}, {5, 0, 0, "12345678"}},
  };
  for (const Case& c : cases) {
    // A fresh box for each case, so no state from one case reaches the next.
    SimBox box(c.args);
    ASSERT_EQ(box.Open(), kOk) << box.sim.Error();
    TargetIdentity identity;
    // A ten-character serial makes the answer 17 bytes and an eight-character one 15; every byte
    // after the seventh becomes the serial.
    ASSERT_EQ(ReadTargetIdentity(box.commands, identity), kOk);
    EXPECT_EQ(identity.loaderVersion, c.expected.loaderVersion);
    EXPECT_EQ(identity.firmwareVersion, c.expected.firmwareVersion);
    EXPECT_EQ(identity.logicVersion, c.expected.logicVersion);
    EXPECT_EQ(identity.serialNumber, c.expected.serialNumber);
  }
}

TEST(LoaderOnSim, BusyLoaderGetsASecondThenAnswers) {
  // With --busy 1 the first probe answers busy and the next does not, as the two calls below
  // expect.
  SimBox box({"--busy", "1", "--firmware-value", "0x2965"});
  ASSERT_EQ(box.Open(), kOk) << box.sim.Error();
  TargetIdentity identity;
  const uint64_t start = box.sim.ElapsedMs();
  EXPECT_EQ(ReadTargetIdentity(box.commands, identity), kLoaderBusy);
  // ReadTargetIdentity pauses 1000 ms on the link before returning kLoaderBusy; the time is taken
  // from the simulator's clock.
  EXPECT_GE(box.sim.ElapsedMs() - start, 1000u);
  // A busy answer leaves the identity untouched, so the serial keeps its default empty value.
  EXPECT_EQ(identity.serialNumber, "");
  // This is the retry the busy code asks for; 0x2965 decodes to 101.
  ASSERT_EQ(ReadTargetIdentity(box.commands, identity), kOk);
  EXPECT_EQ(identity.firmwareVersion, 101);
}

TEST(LoaderOnSim, OddIdentifyAnswers) {
  {
    // 16 bytes is neither 15 nor 17, so the three versions become 0 while the serial stays KEEP.
    SimBox box({"--identify-length", "16", "--firmware-value", "0x2965"});
    ASSERT_EQ(box.Open(), kOk) << box.sim.Error();
    TargetIdentity identity{9, 9, 9, "KEEP"};
    ASSERT_EQ(ReadTargetIdentity(box.commands, identity), kOk);
    EXPECT_EQ(identity.loaderVersion, 0);
    EXPECT_EQ(identity.firmwareVersion, 0);
    EXPECT_EQ(identity.logicVersion, 0);
    EXPECT_EQ(identity.serialNumber, "KEEP");
  }
  {
    // The expected kBadAnswer means the answer has an accepted length but a first byte other than
    // the Identify code; the identity must stay as it was.
    SimBox box({"--identify-code", "e"});
    ASSERT_EQ(box.Open(), kOk) << box.sim.Error();
    TargetIdentity identity{9, 9, 9, "KEEP"};
    EXPECT_EQ(ReadTargetIdentity(box.commands, identity), kBadAnswer);
    EXPECT_EQ(identity.loaderVersion, 9);
    EXPECT_EQ(identity.serialNumber, "KEEP");
  }
}

TEST(LoaderOnSim, ReportsTheDeviceIdTheBoxHas) {
  SimBox box({"--device-id", "7"});
  ASSERT_EQ(box.Open(), kOk) << box.sim.Error();
  // ISP mode is set before the device id is read, as in LogicDeviceRowsAndSignature.
  ASSERT_EQ(box.commands.SetIspMode(1), kOk);
  uint8_t id = 0;
  ASSERT_EQ(box.commands.ReadLogicDeviceId(id), kOk);
  EXPECT_EQ(id, 7);
}

TEST(LoaderOnSim, FlashEraseProgramAndReadBack) {
  SimBox box;
  ASSERT_EQ(box.Open(), kOk) << box.sim.Error();
  LoaderCommands& c = box.commands;

  // Erase first: programming can only clear bits, so an unerased sector would mix old and new
  // data.
  ASSERT_EQ(c.EraseSector(kSectorA), kOk);
  Bytes first = Pattern(1024, 1);
  ASSERT_EQ(c.ProgramMemory(kSectorA, 1024, first.data()), kOk);
  Bytes read(1024);
  ASSERT_EQ(c.ReadMemory(kSectorA, 1024, read.data()), kOk);
  EXPECT_EQ(Hex(read), Hex(first));

  // The largest block a request can carry, right behind the first.
  Bytes big = Pattern(kMaxProgramLength, 7);
  // This block starts right after the first 1024 bytes; the AND check below also shows that the
  // first block's opening bytes survived this write.
  ASSERT_EQ(c.ProgramMemory(kSectorA + 1024, kMaxProgramLength, big.data()), kOk);
  Bytes readBig(kMaxProgramLength);
  ASSERT_EQ(c.ReadMemory(kSectorA + 1024, kMaxProgramLength, readBig.data()), kOk);
  EXPECT_EQ(Hex(readBig), Hex(big));

  // Flash only clears bits until the sector is erased again.
  Bytes second = Pattern(16, 99);
  ASSERT_EQ(c.ProgramMemory(kSectorA, 16, second.data()), kOk);
  Bytes anded(16);
  ASSERT_EQ(c.ReadMemory(kSectorA, 16, anded.data()), kOk);
  // Worked: byte 0 is 1 & 99 = 1, and byte 1 is 32 & 130 = 0.
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(anded[i], first[i] & second[i]) << i;

  ASSERT_EQ(c.EraseSector(kSectorA), kOk);
  ASSERT_EQ(c.ReadMemory(kSectorA, 1024, read.data()), kOk);
  // An erased sector reads back as all 0xFF.
  EXPECT_EQ(Hex(read), Hex(Bytes(1024, 0xFF)));

  // A block too large for one request is refused without touching the box.
  box.ClearRequests();
  // One byte over kMaxProgramLength is refused with kRequestTooLong.
  EXPECT_EQ(c.ProgramMemory(kSectorA, kMaxProgramLength + 1, Bytes(kMaxProgramLength + 1, 0).data()), kRequestTooLong);
  // No request has been recorded since ClearRequests, so the length was checked before anything
  // was sent.
  EXPECT_EQ(box.Codes(), "");
  // This reads the simulated flash directly rather than through a loader command.
  EXPECT_EQ(box.Flash(kSectorA, 16), Bytes(16, 0xFF));
}

TEST(LoaderOnSim, FlashFaultsBecomeTheirCodes) {
  // 0x1080000 is kSectorA. 0x1040010 lies inside the first 32-byte write at 0x1040000 (through
  // 0x104001F) but before the second write, which starts at 0x1040020.
  SimBox box({"--fail-erase", "0x1080000", "--fail-program", "0x1040010"});
  ASSERT_EQ(box.Open(), kOk) << box.sim.Error();
  EXPECT_EQ(box.commands.EraseSector(kSectorA), kEraseFailed);
  // A different sector still erases, so the fault is tied to its address.
  EXPECT_EQ(box.commands.EraseSector(0x1040000), kOk);
  Bytes data = Pattern(32, 3);
  EXPECT_EQ(box.commands.ProgramMemory(0x1040000, 32, data.data()), kProgramFailed);
  EXPECT_EQ(box.commands.ProgramMemory(0x1040020, 32, data.data()), kOk);
}

TEST(LoaderOnSim, LogicDeviceRowsAndSignature) {
  // 0x13 is 19, the id read back below.
  SimBox box({"--device-id", "0x13"});
  ASSERT_EQ(box.Open(), kOk) << box.sim.Error();
  LoaderCommands& c = box.commands;

  ASSERT_EQ(c.SetIspMode(1), kOk);
  uint8_t id = 0;
  ASSERT_EQ(c.ReadLogicDeviceId(id), kOk);
  EXPECT_EQ(id, 19);
  ASSERT_EQ(c.EraseLogic(), kOk);

  std::string row;
  // Every third fuse is '0', and so is fuse 239, which the modulo alone would leave '1'; this way
  // the row's last fuse is checked too.
  for (int i = 0; i < kLogicRowFuses; ++i) row += (i % 3 == 0 || i == 239) ? '0' : '1';
  // Row 133 is the last of the kFuseRows (134) rows.
  ASSERT_EQ(c.ProgramLogicRow(133, row), kOk);
  // Both outputs start with non-row text, so the checks show that both were written.
  std::string programmed = "x", erased = "y";
  ASSERT_EQ(c.ReadLogicRow(133, programmed, erased), kOk);
  EXPECT_EQ(programmed, row);
  EXPECT_EQ(erased, row);
  // After EraseLogic an untouched row reads all '1'.
  ASSERT_EQ(c.ReadLogicRow(0, programmed, erased), kOk);
  EXPECT_EQ(programmed, std::string(kLogicRowFuses, '1')) << "an erased row";

  std::string signature = SignatureBits("K4702D8123");
  ASSERT_EQ(c.ProgramLogicSignature(signature), kOk);
  std::string readSignature;
  ASSERT_EQ(c.ReadLogicSignature(readSignature), kOk);
  EXPECT_EQ(readSignature, signature);
  // ISP mode is left before the identification below.
  ASSERT_EQ(c.SetIspMode(0), kOk);

  // The signature carries the logic version the identification reports.
  TargetIdentity identity;
  ASSERT_EQ(ReadTargetIdentity(c, identity), kOk);
  EXPECT_EQ(identity.logicVersion, 123);
}

TEST(LoaderOnSim, StartFirmwareEndsTheLoaderSession) {
  SimBox box;
  ASSERT_EQ(box.Open(), kOk) << box.sim.Error();
  // After StartFirmware the simulator closes the loader session, and later commands get no answer.
  ASSERT_EQ(box.commands.StartFirmware(), kOk);
  EXPECT_FALSE(box.sim.SessionOpen());
  // The firmware runs now; the loader no longer answers commands.
  EXPECT_EQ(box.commands.QueryLoaderStatus(), kNoAnswer);
}


}  // namespace
}  // namespace zev
