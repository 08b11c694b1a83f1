#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "firmware/s_record.h"
#include "tests/support/scripted_channel.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::SRecordLine;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Replace(std::string s, size_t pos, char c) {
  s[pos] = c;
  return s;
}

TEST(DecodeSRecord, AcceptedLines) {
  struct Case {
    const char* name;
    std::string line;
    int n;
    uint32_t address;
    Bytes data;
  };
  const Bytes five = {1, 2, 3, 4, 5};
  const Bytes longest(122, 0x5A);
  const Case cases[] = {
      {"S1 16-bit address", SRecordLine('1', {0x12, 0x34}, five), 5, 0x1234, five},
      {"S2 24-bit address", SRecordLine('2', {0x04, 0x00, 0x10}, {0xDE, 0xAD}), 2, 0x040010, {0xDE, 0xAD}},
      {"S3 32-bit address", SRecordLine('3', {0x01, 0x08, 0x00, 0x00}, five), 5, 0x1080000, five},
      {"lower-case digits and s", Lower(SRecordLine('3', {0x01, 0x0A, 0xBC, 0xDE}, {0xEF, 0xFA})), 2, 0x10ABCDE, {0xEF, 0xFA}},
      {"lead-in before the S", "  \tjunk" + SRecordLine('1', {0, 0}, {0x42}), 1, 0, {0x42}},
      {"S1 without data", SRecordLine('1', {0xFF, 0xFF}, {}), 0, 0xFFFF, {}},
      {"longest record of one read", SRecordLine('1', {0x10, 0x00}, longest), 122, 0x1000, longest},
      {"data byte 0x10 and 0xFF", SRecordLine('3', {0, 0, 0, 0}, {0x10, 0xFF, 0x00}), 3, 0, {0x10, 0xFF, 0x00}},
  };
  for (const Case& c : cases) {
    SRecord record;
    ASSERT_EQ(DecodeSRecord(c.line, record), c.n) << c.name << ": " << c.line;
    EXPECT_EQ(record.address, c.address) << c.name;
    EXPECT_EQ(Bytes(record.data.begin(), record.data.begin() + c.n), c.data) << c.name;
  }
}

TEST(DecodeSRecord, SkippedRecordTypesWithTheRightLength) {
  const std::string lines[] = {
      SRecordLine('0', {0, 0}, {'h', 'd', 'r'}),
      SRecordLine('0', {0, 0}, {'h', 'd', 'r'}, 1),  // checksum not looked at
      SRecordLine('5', {0, 3}, {}),
      SRecordLine('7', {0, 0, 0, 0}, {}),
      SRecordLine('8', {0, 0, 0}, {}),
      SRecordLine('9', {0, 0}, {}, 7),
      Replace(SRecordLine('9', {0, 0}, {}), 5, 'Z'),  // nor its digits
  };
  for (const std::string& line : lines) {
    SRecord record;
    record.address = 0xCAFE;
    EXPECT_EQ(DecodeSRecord(line, record), 0) << line;
    EXPECT_EQ(record.address, 0xCAFEu) << line;
  }
}

TEST(DecodeSRecord, BadLinesLeaveTheRecordAlone) {
  const std::string good = SRecordLine('1', {0x12, 0x34}, {1, 2, 3});  // "S10712340102034?\n"
  const std::string cases[] = {
      "",
      "\n",
      "no record here\n",
      "S1\n",
      "S",
      good.substr(0, good.size() - 1),                    // last line without its line feed
      good.substr(0, good.size() - 1) + " \n",            // space after the checksum
      good.substr(0, good.size() - 1) + "\r\n",           // a CR the reader did not fold
      good.substr(0, good.size() - 3) + "\n",             // one byte short
      SRecordLine('1', {0x12, 0x34}, {1, 2, 3}, 1),               // checksum off by one
      SRecordLine('0', {0, 0}, {'h'}).substr(2),                  // no S at all
      "S0" + good.substr(2, good.size() - 3) + "00\n",    // skipped type, wrong length
      Replace(good, 2, 'G'),                              // count not hexadecimal
      Replace(good, 8, ':'),                              // ':' where a '0' was: checksum alone would pass
      Replace(good, 9, '@'),
      Replace(good, 10, ' '),
      "S2030000FC\n",                                     // count too small for a 24-bit address
      "S30400000000FB\n",                                 // count too small for a 32-bit address
      "S10200FD\n",                                       // count too small for a 16-bit address
      Replace(good, 8, '\0'),                             // NUL inside the hex fields
  };
  for (const std::string& line : cases) {
    SRecord record;
    record.address = 0xCAFE;
    record.data[0] = 0x77;
    EXPECT_LT(DecodeSRecord(line, record), 0) << "'" << line << "'";
    EXPECT_EQ(record.address, 0xCAFEu) << line;
    EXPECT_EQ(record.data[0], 0x77) << line;
  }
}

TEST(HexPairValue, UpperCaseDigitsOnly) {
  struct Case {
    char high, low;
    int value;
  };
  const Case cases[] = {
      {'0', '0', 0},    {'4', 'F', 0x4F}, {'F', 'F', 0xFF}, {'A', '9', 0xA9}, {'1', '0', 0x10},
      // Not digits: the callers reject the line instead of reading them as 0.
      {':', '0', kNotHexDigit}, {'0', '@', kNotHexDigit}, {'G', '0', kNotHexDigit}, {'0', 'f', kNotHexDigit},
      {' ', '1', kNotHexDigit}, {'1', '\n', kNotHexDigit}, {'\0', '0', kNotHexDigit},
      {'\xC1', '0', kNotHexDigit}, {'/', '0', kNotHexDigit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexPairValue(c.high, c.low), c.value) << "'" << c.high << c.low << "'";
  }
}

}  // namespace
}  // namespace zev
