/*
 * Builds the maintenance files the tests feed to the simulated box: S-record firmware images, from
 * fixed records or from ImageRecord lists, and JEDEC fuse files, either fixed or made from
 * FuseRows. JedecText embeds JedecFuseChecksum. That checksum and JedecTransmissionChecksum both
 * format their sum through FourHex.
 */
#include "tests/support/maintenance_files.h"

#include "tests/support/scripted_channel.h"

namespace zev::testing {

std::string FirmwareImage102(int extraRecords) {
  // The header and end records are fixed texts; S3Line formats each data record from an address
  // and its bytes.
  std::string image = "S00600004844521B\r\n" + S3Line(0x1040004, {0x29, 0x66, 0x00, 0x00});
  for (int i = 0; i < extraRecords; ++i) {
    std::vector<uint8_t> data(64);
    // Byte k of record i is i*7+k, truncated to 8 bits: record 2 starts with 14, 15, 16. Records
    // lie 64 bytes apart, so record 1 starts at 0x1080040.
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(i * 7 + k);
    image += S3Line(0x1080000 + 64 * static_cast<uint32_t>(i), data);
  }
  return image + "S70500000000FA\r\n";
}

std::string JedecFile() {
  std::string text = "QF32160*\n*L00000\n";
  for (int row = 0; row < 134; ++row) {
    std::string fuses;
    // A fuse is '1' when (5k+row) mod 7 is below 3: row 0 begins "1001".
    for (int k = 0; k < 240; ++k) fuses += ((k * 5 + row) % 7 < 3) ? '1' : '0';
    for (int at = 0; at < 240; at += 60) text += fuses.substr(static_cast<size_t>(at), 60) + "\n";
  }
  return text + "*\n";
}

std::vector<uint8_t> PatternBytes(uint32_t seed, size_t n) {
  std::vector<uint8_t> b;
  // Byte i is (seed+i)*13+7, modulo 256: seed 0 gives 7, 20, 33.
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>((seed + i) * 13 + 7));
  return b;
}

std::vector<ImageRecord> ImageRecords(uint8_t version) {
  // The first record is 32 bytes: 0x29, the version, then 30 pattern bytes.
  std::vector<uint8_t> first = {0x29, version};
  const std::vector<uint8_t> rest = PatternBytes(version, 30);
  first.insert(first.end(), rest.begin(), rest.end());
  return {{0x1040004, first},
          {0x1040030, PatternBytes(version + 1u, 5)},
          {0x1080000, PatternBytes(version + 2u, 64)},
          {0x10C0100, PatternBytes(version + 3u, 3)}};
}

std::string ImageText(const std::vector<ImageRecord>& records) {
  std::string text = "S00600004844521B\r\n";
  for (const auto& rec : records) text += S3Line(rec.address, rec.data);
  return text + "S70500000000FA\r\n";
}

FuseRows LogicRows(int seed) {
  FuseRows rows;
  for (int i = 0; i < 134; ++i) {
    std::string row;
    // Seed 0 makes row 0 begin "011110": a '0' wherever 7i+3j+seed is a multiple of 5.
    for (int j = 0; j < 240; ++j) row += ((i * 7 + j * 3 + seed) % 5 == 0) ? '0' : '1';
    rows.push_back(row);
  }
  return rows;
}

std::string JedecText(const FuseRows& rows) {
  std::string text = "\x02QF32160*\r\nQP44*\r\nF0*\r\nG0*\r\n*L00000\r\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    for (int part = 0; part < 4; ++part) {
      text += rows[i].substr(static_cast<size_t>(part) * 60, 60);
      // Only the map's last line ends with '*', which closes the one L field.
      text += (i + 1 == rows.size() && part == 3) ? "*\r\n" : "\r\n";
    }
  }
  // The fuse checksum field, then ETX and "0000" in the transmission checksum's place.
  return text + "C" + JedecFuseChecksum(rows) + "*\r\n\x03" "0000\r\n";
}

namespace {

std::string FourHex(uint64_t sum) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Four digits from bit 12 down: 0x1A2 becomes "01A2".
  for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(sum >> shift) & 0xF];
  return text;
}

}  // namespace

std::string JedecFuseChecksum(const FuseRows& rows, uint64_t extraFuses, bool extraValue) {
  std::vector<bool> fuses;
  for (const std::string& row : rows) {
    for (const char c : row) fuses.push_back(c == '1');
  }
  for (uint64_t i = 0; i < extraFuses; ++i) fuses.push_back(extraValue);
  // The byte count rounds up. 134 rows of 240 fuses give 32160 fuses and 4020 bytes; one extra
  // fuse makes 4021.
  std::vector<uint8_t> bytes((fuses.size() + 7) / 8, 0);
  for (size_t n = 0; n < fuses.size(); ++n) {
    // Fuse 9 sets bit 1 of byte 1.
    if (fuses[n]) bytes[n / 8] = static_cast<uint8_t>(bytes[n / 8] | (1u << (n % 8)));
  }
  uint64_t sum = 0;
  for (const uint8_t b : bytes) sum += b;
  return FourHex(sum & 0xFFFF);
}

std::string JedecTransmissionChecksum(const std::string& text) {
  const size_t stx = text.find('\x02');
  // ETX is looked for only from STX on. If either is missing, the sum stays 0 and the result is
  // "0000".
  const size_t etx = stx == std::string::npos ? std::string::npos : text.find('\x03', stx);
  uint64_t sum = 0;
  if (etx != std::string::npos) {
    // Both the STX and the ETX byte count, each with bit 7 cleared.
    for (size_t i = stx; i <= etx; ++i) sum += static_cast<unsigned char>(text[i]) & 0x7Fu;
  }
  return FourHex(sum & 0xFFFF);
}

}  // namespace zev::testing
