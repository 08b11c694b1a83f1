#include "firmware/s_record.h"

#include <string>
#include <tuple>

#include "text/ascii.h"

namespace zev {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return kNotHexDigit;
}

}  // namespace

int DecodeSRecord(std::string_view raw, SRecord& record) {
  std::string line(raw);
  for (char& c : line) c = AsciiUpper(c);
  if (line.empty()) return kBadSRecord;
  const size_t s = line.find('S');
  if (s == std::string::npos) return kBadSRecord;
  if (line.size() - s - 1 < 3) return kBadSRecord;
  const char type = line[s + 1];
  const int count = HexPairValue(line[s + 2], line[s + 3]);
  if (count < 0) return kBadSRecord;
  if (line.size() != s + 5 + 2 * static_cast<size_t>(count)) return kBadSRecord;
  // Nothing may follow the checksum but the line end; a last line cut off
  // without its line feed is as suspect as one with trailing text.
  if (line.back() != '\n') return kBadSRecord;

  int addressLength = 0;
  switch (type) {
    case '1': addressLength = 2; break;
    case '2': addressLength = 3; break;
    case '3': addressLength = 4; break;
    default: return 0;  // header, count and termination records carry nothing to program
  }
  if (count < addressLength + 1) return kBadSRecord;

  size_t pos = s + 4;
  auto nextPair = [&]() {
    const int value = HexPairValue(line[pos], line[pos + 1]);
    pos += 2;
    return value;
  };
  unsigned sum = static_cast<unsigned>(count);
  uint32_t address = 0;
  for (int i = 0; i < addressLength; ++i) {
    const int v = nextPair();
    if (v < 0) return kBadSRecord;
    address = address * 256 + static_cast<uint32_t>(v);
    sum += static_cast<unsigned>(v);
  }
  const int n = count - addressLength - 1;
  // The count is one byte, so the data always fits; the check keeps it so
  // should the buffer ever shrink.
  static_assert(kSRecordMaxCount - 2 - 1 <= std::tuple_size_v<decltype(SRecord::data)>);
  std::array<uint8_t, std::tuple_size_v<decltype(SRecord::data)>> data{};
  for (int i = 0; i < n; ++i) {
    const int v = nextPair();
    if (v < 0) return kBadSRecord;
    data[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    sum += static_cast<unsigned>(v);
  }
  const int checksum = nextPair();
  if (checksum < 0) return kBadSRecord;
  sum += static_cast<unsigned>(checksum);
  if ((sum & 0xFF) != 0xFF) return kBadSRecord;

  record.address = address;
  record.data = data;
  return n;
}

int HexPairValue(char high, char low) {
  const int h = HexDigitValue(high);
  const int l = HexDigitValue(low);
  if (h == kNotHexDigit || l == kNotHexDigit) return kNotHexDigit;
  return h * 16 + l;
}

}  // namespace zev
