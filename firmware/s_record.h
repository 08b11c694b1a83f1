#pragma once
// One line of a firmware image, an S-record, decoded: its type, address,
// data and checksum are checked, and the data of an S1, S2 or S3 record is
// handed back for programming.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zev {

// The longest record a count byte can describe: 'S', the type, two count
// digits and 0xFF bytes of two digits each. Tool chains write records that
// long (objcopy's --srec-len, srec_cat's block size), so a line of up to this
// many characters before its line end must be read whole.
constexpr size_t kSRecordMaxCount = 0xFF;
constexpr size_t kSRecordLineChars = 4 + 2 * kSRecordMaxCount;
// One read of an image line: the longest record, its line end and the
// terminating zero. A longer line arrives cut and is refused.
constexpr size_t kSRecordLineLimit = kSRecordLineChars + 2;
static_assert(kSRecordLineChars == 514);

// Returned by DecodeSRecord for a line that is not an acceptable record.
constexpr int kBadSRecord = -1;

struct SRecord {
  uint32_t address = 0;
  // Room for one record's data and the 0xFF fill up to a multiple of 4:
  // an S1 record of count 0xFF carries 252 bytes.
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
