#pragma once
// One line of a firmware image, an S-record, decoded: its type, address,
// data and checksum are checked, and the data of an S1, S2 or S3 record is
// handed back for programming.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zev {

// One read of an image line: at most 255 characters plus the terminating zero.
constexpr size_t kSRecordLineLimit = 256;

// Returned by DecodeSRecord for a line that is not an acceptable record.
constexpr int kBadSRecord = -1;

struct SRecord {
  uint32_t address = 0;
  // Room for one record's data and the 0xFF fill up to a multiple of 4.
  std::array<uint8_t, 256> data{};
};

// `line` as read, with its '\n'. Returns the number of data bytes (> 0: a
// data record to program; 0: a skipped record type or a data record without
// data) with `record` set, or kBadSRecord with `record` untouched.
int DecodeSRecord(std::string_view line, SRecord& record);

// Returned by HexPairValue when a character is not one of 0-9 A-F.
constexpr int kNotHexDigit = -1;

// 16 * value(high) + value(low), 0..255, for upper-case hexadecimal digits;
// kNotHexDigit when either character is anything else (lower case included:
// callers fold the case first).
int HexPairValue(char high, char low);

}  // namespace zev
