/*
 * Drives Device only through Handle, building each request body by hand: a command letter, then
 * big-endian addresses and lengths, then data bytes or fuse characters. Every test starts from a
 * fresh Device, so flash reads erased (0xFF), every logic row and the UES read all '1', ISP mode
 * is off, and faults are set through Faults() before the commands they should hit. Results are
 * checked on the answer (present or silent, code, status byte, length) and on the box itself
 * through FlashByte, Row, Ues, Changed and the stored values.
 */
#include "sim/device.h"

#include <gtest/gtest.h>

namespace zev5sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Four bytes, most significant first: 0x1040000 becomes 01 04 00 00, the address layout every
// flash request uses.
Bytes Addr(std::uint32_t a) {
  return {static_cast<std::uint8_t>(a >> 24), static_cast<std::uint8_t>(a >> 16), static_cast<std::uint8_t>(a >> 8),
          static_cast<std::uint8_t>(a)};
}

// EraseSector request: 'g' plus the four address bytes, five bytes in all.
Bytes Erase(std::uint32_t a) {
  Bytes r{'g'};
  for (auto b : Addr(a)) r.push_back(b);
  return r;
}

// ProgramMemory request: 'h', address, a 16-bit big-endian byte count taken from data.size(), then
// the data itself.
Bytes Program(std::uint32_t a, const Bytes& data) {
  Bytes r{'h'};
  for (auto b : Addr(a)) r.push_back(b);
  r.push_back(static_cast<std::uint8_t>(data.size() >> 8));
  r.push_back(static_cast<std::uint8_t>(data.size()));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// ReadMemory request: 'e', address and a 16-bit count, seven bytes with no data.
Bytes Read(std::uint32_t a, std::uint16_t n) {
  Bytes r{'e'};
  for (auto b : Addr(a)) r.push_back(b);
  r.push_back(static_cast<std::uint8_t>(n >> 8));
  r.push_back(static_cast<std::uint8_t>(n));
  return r;
}

// A read answer repeats the seven header bytes ('e', address, count) before the data, so n bytes
// come back in n + 7. On a wrong size it returns an empty vector, so the caller's comparison fails
// instead of indexing past the end.
Bytes ReadData(Device& d, std::uint32_t a, std::uint16_t n) {
  Answer ans = d.Handle(Read(a, n));
  EXPECT_TRUE(ans.present);
  EXPECT_EQ(ans.body.size(), std::size_t(n) + 7);
  if (ans.body.size() != std::size_t(n) + 7) return {};
  EXPECT_EQ(ans.body[0], 'e');
  return Bytes(ans.body.begin() + 7, ans.body.end());
}

// The status is the second answer byte; 0xEE stands for an answer too short to hold one, and no
// status the box sends in these tests has that value.
std::uint8_t Status(const Answer& a) { return a.body.size() >= 2 ? a.body[1] : 0xEE; }

// ProgramLogicRow request: 'l', the row as a single byte (so 134 can be sent to test the range
// check), then one character per fuse.
Bytes RowRequest(std::uint8_t row, const std::string& fuses) {
  Bytes r{'l', row};
  r.insert(r.end(), fuses.begin(), fuses.end());
  return r;
}

// ProgramSignature request: 'n' followed by the 120 bit characters.
Bytes UesRequest(const std::string& bits) {
  Bytes r{'n'};
  r.insert(r.end(), bits.begin(), bits.end());
  return r;
}

// Repeatable fuse string: character i is '1' when (7i + seed) % 3 == 0. For seed 1 that gives 0,
// 0, 1, 0, 0, 1, ..., and other seeds shift it, so neighbouring rows differ.
std::string Pattern(int seed, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += ((i * 7 + seed) % 3 == 0) ? '1' : '0';
  return s;
}

TEST(SimDevice, FlashFollowsNorRules) {
  Device d;
  EXPECT_EQ(ReadData(d, 0x1040000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));

  // A successful program answer is six bytes: 'h', status 0, and four more.
  Answer a = d.Handle(Program(0x1040000, {0xF0, 0x0F, 0x55, 0xAA}));
  EXPECT_EQ(a.body.size(), 6u);
  EXPECT_EQ(a.body[0], 'h');
  EXPECT_EQ(Status(a), 0);
  // Programming over data that is not erased can only clear more bits.
  d.Handle(Program(0x1040000, {0x3C, 0x3C, 0xFF, 0x00}));
  // Each byte is the AND of old and new: F0&3C=30, 0F&3C=0C, 55&FF=55, AA&00=00.
  EXPECT_EQ(ReadData(d, 0x1040000, 4), (Bytes{0x30, 0x0C, 0x55, 0x00}));

  a = d.Handle(Erase(0x1040000));
  EXPECT_EQ(a.body, (Bytes{'g', 0}));
  EXPECT_EQ(ReadData(d, 0x1040000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

// The 0x1080000 sector is 0x40000 long, so its last word starts at 0x10BFFFC; 0x107FFFC ends the
// sector before it, and 0x10C0000 starts the one after.
TEST(SimDevice, EraseTouchesExactlyItsSector) {
  Device d;
  // Last byte of each neighbour and the first and last of the sector itself.
  d.Handle(Program(0x107FFFC, {0, 0, 0, 0}));
  d.Handle(Program(0x1080000, {0, 0, 0, 0}));
  d.Handle(Program(0x10BFFFC, {0, 0, 0, 0}));
  d.Handle(Program(0x10C0000, {0, 0, 0, 0}));
  d.Handle(Erase(0x1080000));
  EXPECT_EQ(ReadData(d, 0x107FFFC, 4), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(ReadData(d, 0x1080000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ReadData(d, 0x10BFFFC, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(ReadData(d, 0x10C0000, 4), (Bytes{0, 0, 0, 0}));
  // The configuration images share the last sector.
  d.Handle(Program(0x10D0000, {1}));
  // 0x10D0000 lies inside the 256K sector that starts at 0x10C0000, so erasing that sector wipes
  // it too.
  d.Handle(Erase(0x10C0000));
  EXPECT_EQ(ReadData(d, 0x10D0000, 1), Bytes{0xFF});
}

TEST(SimDevice, FlashStatusForBadAddressesAndFaults) {
  struct Case {
    const char* name;
    DeviceFaults faults;
    Bytes request;
    Bytes answerStart;  // code and status
  };
  DeviceFaults failErase;
  failErase.failErase = {0x1080000};
  DeviceFaults failProgram;
  failProgram.failProgram = {0x1040003};
  const Case cases[] = {
      {"every sector start erases", {}, Erase(0x1008000), {'g', 0}},
      {"erase inside a sector", {}, Erase(0x1040004), {'g', 1}},
      {"erase below the flash", {}, Erase(0x1000000), {'g', 1}},
      {"erase fault", failErase, Erase(0x1080000), {'g', 1}},
      {"erase fault elsewhere", failErase, Erase(0x1040000), {'g', 0}},
      {"program below the flash", {}, Program(0x1007FFE, {0, 0, 0, 0}), {'h', 2}},
      {"program past the end", {}, Program(0x10FFFFE, {0, 0, 0, 0}), {'h', 2}},
      {"program across two sectors", {}, Program(0x100BFFE, {0, 0, 0, 0}), {'h', 0}},
      {"program covering the fault", failProgram, Program(0x1040000, {0, 0, 0, 0}), {'h', 1}},
      {"program just before the fault", failProgram, Program(0x1040000, {0, 0, 0}), {'h', 0}},
  };
  // A new Device per case keeps flash contents and faults from one case out of the next.
  for (const auto& c : cases) {
    Device d;
    d.Faults() = c.faults;
    Answer a = d.Handle(c.request);
    ASSERT_TRUE(a.present) << c.name;
    ASSERT_GE(a.body.size(), 2u) << c.name;
    EXPECT_EQ(Bytes(a.body.begin(), a.body.begin() + 2), c.answerStart) << c.name;
  }
}

// The faulty address is in the middle of the range, yet none of the four bytes lands, and Changed
// stays false, so a failed command would not trigger a state save.
TEST(SimDevice, FailedProgramStoresNothing) {
  Device d;
  d.Faults().failProgram = {0x1040002};
  d.Handle(Program(0x1040000, {0, 0, 0, 0}));
  EXPECT_EQ(ReadData(d, 0x1040000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_FALSE(d.Changed());
}

// In order: empty, an unknown letter, an unknown byte, Identify with an extra byte, Read and Erase
// each one byte short, Program missing its last data byte, SetIsp with argument 2, ReadLogicRow
// without its row, and a read whose answer would be 2041 + 7 = 2048 bytes, one more than 11 bits
// can count (2047).
TEST(SimDevice, MalformedRequestsAndUnknownCodesGetNoAnswer) {
  Bytes shortProgram = Program(0x1040000, {1, 2, 3, 4});
  shortProgram.pop_back();
  const Bytes cases[] = {
      {},
      {'z'},
      {0x01},
      {'d', 0},
      Bytes{'e', 1, 4, 0, 0},
      Bytes{'g', 1, 4, 0},
      shortProgram,
      Bytes{'i', 2},
      Bytes{'k'},
      Read(0x1040000, 2041),  // the answer would not fit its 11-bit length
  };
  // Fresh device per request, so an earlier request cannot leave state behind.
  for (const auto& rq : cases) {
    Device d;
    EXPECT_FALSE(d.Handle(rq).present) << "request of " << rq.size() << " bytes";
  }
}

TEST(SimDevice, ReadMemoryLayoutAndReadbackFault) {
  Device d;
  d.Handle(Program(0x1008000, {1, 2, 3, 4}));
  Answer a = d.Handle(Read(0x1008000, 4));
  // The header echoes address 01 00 80 00 and count 00 04 before the data.
  EXPECT_EQ(a.body, (Bytes{'e', 0x01, 0x00, 0x80, 0x00, 0x00, 0x04, 1, 2, 3, 4}));
  // 0x0FFFFFE lies below kFlashStart; a read there still answers and reads erased rather than
  // being refused.
  EXPECT_EQ(ReadData(d, 0x0FFFFFE, 2), (Bytes{0xFF, 0xFF}));  // unmapped reads erased

  d.Faults().readbackDiffers = true;
  Bytes got = ReadData(d, 0x1008000, 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got, (Bytes{1, 2, 3, 4}));
  // The fault changes only the answer; flash still holds 3 at 0x1008002.
  EXPECT_EQ(d.FlashByte(0x1008002), 3) << "the fault is on the wire, not in flash";
}

TEST(SimDevice, IdentifyReportsImageVersionOnlyWithTheMarker) {
  Device d;
  d.SetLoaderVersion(0x0102);
  Answer a = d.Handle({'d'});
  // Identify layout: 'd', loader version 01 02, firmware value 00 00, logic value 00 00, then the
  // 8 serial characters, 15 bytes.
  EXPECT_EQ(a.body, (Bytes{'d', 0x01, 0x02, 0, 0, 0, 0, '1', '2', '3', '4', '5', '6', '7', '8'}));

  // An update: erase, image data with its version behind the marker, marker last.
  d.Handle(Program(0x1040004, {0x29, 0x65, 0x12, 0x34}));
  // Image data goes in before the marker, so the value only counts once the marker is written
  // last.
  EXPECT_EQ(d.StoredFirmwareValue(), 0) << "no marker yet";
  d.Handle(Program(0x1040000, {0xAA, 0x55, 0x55, 0xAA}));
  a = d.Handle({'d'});
  EXPECT_EQ(a.body[3], 0x29);
  EXPECT_EQ(a.body[4], 0x65);
  d.Handle(Erase(0x1040000));
  EXPECT_EQ(d.StoredFirmwareValue(), 0);

  ASSERT_TRUE(d.SetSerial("12345678CD"));
  // A 10-character serial makes the answer two bytes longer, 17.
  EXPECT_EQ(d.Handle({'d'}).body.size(), 17u);
  EXPECT_FALSE(d.SetSerial("123"));
}

TEST(SimDevice, IdentifyFaults) {
  Device d;
  d.Faults().identifyLength = 16;
  // A nonzero identifyLength replaces the normal length.
  EXPECT_EQ(d.Handle({'d'}).body.size(), 16u);
  d.Faults().identifyLength = 0;
  d.Faults().identifyCode = 'e';
  Answer a = d.Handle({'d'});
  // identifyCode changes only the first byte; the length stays at the normal 15.
  EXPECT_EQ(a.body.size(), 15u);
  EXPECT_EQ(a.body[0], 'e');
}

TEST(SimDevice, PreparedBox) {
  Device d;
  d.PrepareFirmwareValue(0x2965);
  d.PrepareLogicValue(8100);
  Answer a = d.Handle({'d'});
  // 8100 is 0x1FA4, so bytes 5 and 6 carry the logic value as 1F A4 behind the firmware value 29
  // 65.
  EXPECT_EQ((Bytes{a.body[3], a.body[4], a.body[5], a.body[6]}), (Bytes{0x29, 0x65, 0x1F, 0xA4}));
  EXPECT_EQ(Device::UesTextOf(d.Ues()).substr(0, 10), "K4702D8100");

  Device other;
  // 1234 lies outside 8000..8999, so it becomes the fallback.
  other.PrepareLogicValue(1234);  // not a version the UES can spell: reported as is
  EXPECT_EQ(other.StoredLogicValue(), 1234);
}

TEST(SimDevice, LogicCommandsNeedIspMode) {
  Device d;
  std::string row = Pattern(1, kRowFuses);
  // Writes are not carried out and get no answer; reads get a short refusal.
  EXPECT_FALSE(d.Handle(RowRequest(3, row)).present);
  EXPECT_FALSE(d.Handle(UesRequest(Pattern(2, kUesBits))).present);
  EXPECT_FALSE(d.Handle({'p'}).present);
  EXPECT_EQ(d.Handle({'k', 3}).body.size(), 2u);
  EXPECT_EQ(d.Handle({'m'}).body.size(), 2u);
  EXPECT_EQ(d.Row(3), std::string(kRowFuses, '1'));

  // ReadDeviceId is answered outside ISP mode with the default id 19.
  EXPECT_EQ(d.Handle({'j'}).body, (Bytes{'j', 19}));
  d.Handle({'i', 1});
  EXPECT_TRUE(d.IspMode());
  EXPECT_TRUE(d.Handle(RowRequest(3, row)).present);
  d.Handle({'i', 0});
  // Leaving ISP mode with argument 0 brings back the short refusal for reads.
  EXPECT_EQ(d.Handle({'k', 3}).body.size(), 2u);
}

TEST(SimDevice, LogicProgramAndVerifyCycle) {
  Device d;
  d.Handle({'i', 1});
  d.Handle({'p'});
  // EraseLogic first, so every row starts at all '1' and each pattern lands exactly.
  for (int r = 0; r < kLogicRows; ++r) d.Handle(RowRequest(static_cast<std::uint8_t>(r), Pattern(r, kRowFuses)));
  std::string ues = Device::UesBitsOf("K4702D8123");
  d.Handle(UesRequest(ues));

  for (int r : {0, 67, 133}) {
    Answer a = d.Handle({'k', static_cast<std::uint8_t>(r)});
    // 481 = 'k' + 240 programmed fuses + 240 erased fuses; without faults both readings equal the
    // stored row.
    ASSERT_EQ(a.body.size(), 481u);
    std::string programmed(a.body.begin() + 1, a.body.begin() + 241);
    std::string erased(a.body.begin() + 241, a.body.end());
    EXPECT_EQ(programmed, Pattern(r, kRowFuses)) << r;
    EXPECT_EQ(erased, Pattern(r, kRowFuses)) << r;
  }
  Answer s = d.Handle({'m'});
  ASSERT_EQ(s.body.size(), 121u);
  EXPECT_EQ(std::string(s.body.begin() + 1, s.body.end()), ues);
  // Byte 5 is the high byte of the logic value: 8123 >> 8 = 31 (0x1F).
  EXPECT_EQ(d.Handle({'d'}).body[5], (8123 >> 8));
  EXPECT_EQ(d.StoredLogicValue(), 8123);

  // Without an erase first, new fuses are ANDed in and the row reads wrong.
  d.Handle(RowRequest(5, Pattern(6, kRowFuses)));
  // Row 5 still holds Pattern(5), and ANDing Pattern(6) into it gives a third pattern.
  EXPECT_NE(d.Row(5), Pattern(6, kRowFuses));

  d.Handle({'p'});
  EXPECT_EQ(d.Row(5), std::string(kRowFuses, '1'));
  EXPECT_EQ(d.Ues(), std::string(kUesBits, '1'));
  // After EraseLogic the UES is all '1' and no longer spells a version, and the fallback is 0, so
  // the stored value drops to 0.
  EXPECT_EQ(d.StoredLogicValue(), 0);
}

TEST(SimDevice, LogicRejectsBadRowsAndCharacters) {
  Device d;
  d.Handle({'i', 1});
  std::string bad = Pattern(1, kRowFuses);
  bad[10] = '2';
  // A fuse character other than '0' or '1' gets status 1 and leaves the row untouched.
  EXPECT_EQ(Status(d.Handle(RowRequest(4, bad))), 1);
  EXPECT_EQ(d.Row(4), std::string(kRowFuses, '1'));
  // Row numbers run 0 to 133; 134 gets status 1 when written and a 2-byte refusal when read.
  EXPECT_EQ(Status(d.Handle(RowRequest(134, Pattern(1, kRowFuses)))), 1);
  EXPECT_EQ(d.Handle({'k', 134}).body.size(), 2u);
}

TEST(SimDevice, LogicFaults) {
  Device d;
  d.Faults().badRows = {7};
  d.Faults().failLogicRows = {9};
  d.Faults().badErasedRows = {10};
  d.Faults().nulRows = {11};
  d.Faults().silentRows = {12};
  d.Faults().badUes = true;
  d.Handle({'i', 1});
  d.Handle({'p'});
  const std::string row = Pattern(3, kRowFuses);
  // Rows 7 to 11 carry read faults or a store fault, so each write is still answered; only row 12
  // is silent.
  for (std::uint8_t r : {7, 8, 9, 10, 11}) EXPECT_TRUE(d.Handle(RowRequest(r, row)).present) << int(r);
  EXPECT_FALSE(d.Handle(RowRequest(12, row)).present);
  EXPECT_EQ(d.Row(12), std::string(kRowFuses, '1')) << "a row the loader hung on is not stored";
  // Splits a row answer after the 'k' into its programmed and erased readings.
  auto readings = [&](std::uint8_t r) {
    Answer a = d.Handle({'k', r});
    return std::make_pair(std::string(a.body.begin() + 1, a.body.begin() + 241),
                          std::string(a.body.begin() + 241, a.body.end()));
  };
  EXPECT_NE(readings(7).first, row);
  EXPECT_EQ(readings(7).second, row);
  EXPECT_EQ(d.Row(7), row) << "stored right, read wrong";
  EXPECT_EQ(readings(8), std::make_pair(row, row));
  // Row 9 was not stored, so its programmed reading stays erased at all '1'.
  EXPECT_EQ(readings(9).first, std::string(kRowFuses, '1'));
  EXPECT_EQ(readings(10).first, row);
  EXPECT_NE(readings(10).second, row);
  std::string withNul = row;
  withNul[0] = '\0';
  // The NUL replaces the first fuse in both readings; the other fuses are read correctly.
  EXPECT_EQ(readings(11), std::make_pair(withNul, withNul));

  std::string ues = Device::UesBitsOf("K4702D8001");
  d.Handle(UesRequest(ues));
  Answer s = d.Handle({'m'});
  // With badUes the signature was accepted but reads back differently.
  EXPECT_NE(std::string(s.body.begin() + 1, s.body.end()), ues);

  Device other;
  other.SetDeviceId(0x14);
  EXPECT_EQ(other.Handle({'j'}).body[1], 0x14);
}

TEST(SimDevice, SilentCommandsAreNeitherCarriedOutNorAnswered) {
  Device d;
  d.Faults().silentCommands = {'g', 'r'};
  ASSERT_TRUE(d.PutFlash(0x1080000, {0x12}));
  // 'g' is silent: the erase is neither answered nor carried out, so the byte put there directly
  // stays 0x12.
  EXPECT_FALSE(d.Handle(Erase(0x1080000)).present);
  EXPECT_EQ(d.FlashByte(0x1080000), 0x12);
  EXPECT_FALSE(d.Handle({'r'}).present);
  // Only the listed codes hang; ReadMemory ('e') is still answered.
  EXPECT_TRUE(d.Handle(Read(0x1080000, 1)).present);
  d.Faults().silentCommands.clear();
  EXPECT_EQ(Status(d.Handle(Erase(0x1080000))), 0);
  EXPECT_EQ(d.FlashByte(0x1080000), 0xFF);
}

TEST(SimDevice, StatusProbeAndStartFirmware) {
  Device d;
  d.SetBusyProbes(2);
  // With two busy probes the first two status requests answer 'r' and the third answers 0.
  EXPECT_EQ(d.Handle({'r'}).body, Bytes{'r'});
  EXPECT_EQ(d.Handle({'r'}).body, Bytes{'r'});
  EXPECT_EQ(d.Handle({'r'}).body, Bytes{0});

  d.Handle({'i', 1});
  Answer q = d.Handle({'q'});
  EXPECT_TRUE(q.present);
  // StartFirmware answers, ends the session and leaves ISP mode.
  EXPECT_TRUE(q.endSession);
  EXPECT_FALSE(d.IspMode());
}

TEST(SimDevice, UesBitsMostSignificantFirst) {
  std::string bits = Device::UesBitsOf("A");
  EXPECT_EQ(bits.size(), 120u);
  // 'A' is 0x41, which is 01000001 with the most significant bit first; the unused characters of
  // the 15 are zero bits.
  EXPECT_EQ(bits.substr(0, 8), "01000001");
  EXPECT_EQ(bits.substr(8), std::string(112, '0'));
  EXPECT_EQ(Device::UesTextOf(Device::UesBitsOf("K4702D8999")).substr(0, 10), "K4702D8999");
}

}  // namespace
}  // namespace zev5sim
