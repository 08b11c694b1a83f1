#pragma once
// The two checksums a JEDEC fuse file may carry, and what they must be.
//
// The fuse checksum is the file's C field: the fuses in fuse-number order,
// packed eight to a byte with fuse n at bit (n mod 8) of byte n / 8 (the last
// byte padded with 0), summed as bytes into 16 bits. The transmission
// checksum is the four hexadecimal digits after ETX (0x03): the 16-bit sum
// of every byte from STX (0x02) to ETX inclusive, each with its parity bit
// (bit 7) cleared; "0000" says the writer did not compute one.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "logic/fuse_map.h"

namespace zev {

// What a file says of its checksums and fuse count, gathered from its bytes
// as they are read, in blocks of any size.
class JedecChecksumScanner {
 public:
  void Add(const unsigned char* data, size_t n);

  // The C field's value, when the file has one of four hexadecimal digits.
  std::optional<uint16_t> FuseChecksum() const { return m_fuseChecksum; }
  // The value after ETX, when the file has STX, ETX and four hexadecimal
  // digits after it other than "0000".
  std::optional<uint16_t> TransmissionChecksum() const;
  // The sum of the bytes from STX to ETX as read (meaningful only with a
  // transmission checksum).
  uint16_t TransmissionSum() const { return m_sum; }
  // The QF field (the device's fuse count), when the file gives one.
  std::optional<uint64_t> FuseCount() const { return m_fuseCount; }
  // The F field: the state of fuses the file does not list; false without.
  bool DefaultFuse() const { return m_defaultFuse; }

 private:
  void Take(unsigned char c);
  void EndField();

  bool m_started = false;  // STX seen
  bool m_ended = false;    // ETX seen: only the checksum digits follow
  uint16_t m_sum = 0;
  std::string m_trailer;
  // The field under way, from its first character that is not white space;
  // only fields this short can be any of the ones looked for.
  std::string m_field;
  bool m_fieldTooLong = false;
  std::optional<uint16_t> m_fuseChecksum;
  std::optional<uint64_t> m_fuseCount;
  bool m_defaultFuse = false;
};

// The fuse checksum of the fuses the reader took: fuse n is row n / 240,
// character n mod 240 of `map` for the 134 rows, and `defaultFuse` beyond
// them, up to `fuseCount` fuses.
uint16_t FuseMapChecksum(const FuseMap& map, uint64_t fuseCount, bool defaultFuse);

// Four upper-case hexadecimal digits, as a JEDEC file writes a checksum.
std::string ChecksumText(uint16_t value);

}  // namespace zev
