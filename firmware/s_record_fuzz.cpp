// libFuzzer target: one image line through DecodeSRecord.
//
// Checked beyond "no crash": a refused line leaves the record untouched; an
// accepted data record fits the record buffer with its 0xFF fill; the case of
// the letters does not matter; and a decoded record written out again in the
// canonical form decodes to the same address and bytes.

#include <cstdio>
#include <cstring>
#include <string>

#include "firmware/s_record.h"
#include "fuzz/fuzz_support.h"

namespace {

std::string Hex(uint32_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value & 0xFF));
  return text;
}

// An S1/S2/S3 line with its count and checksum, as a linker writes it.
std::string CanonicalLine(char type, uint32_t address, const uint8_t* data, int n) {
  const int addressLength = type - '0' + 1;
  const int count = addressLength + n + 1;
  unsigned sum = static_cast<unsigned>(count);
  std::string line = std::string("S") + type + Hex(static_cast<uint32_t>(count));
  for (int i = addressLength - 1; i >= 0; --i) {
    const uint32_t b = (address >> (8 * i)) & 0xFF;
    sum += b;
    line += Hex(b);
  }
  for (int i = 0; i < n; ++i) {
    sum += data[i];
    line += Hex(data[i]);
  }
  return line + Hex(~sum) + "\n";
}

char Flipped(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  return c;
}

zev::SRecord Untouched() {
  zev::SRecord r;
  r.address = 0xA5A5A5A5u;
  r.data.fill(0x5A);
  return r;
}

bool SameRecord(const zev::SRecord& a, const zev::SRecord& b) {
  return a.address == b.address && a.data == b.data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);

  zev::SRecord record = Untouched();
  const int n = zev::DecodeSRecord(line, record);
  ZEV_FUZZ_CHECK(n == zev::kBadSRecord || n >= 0);
  if (n == zev::kBadSRecord) {
    ZEV_FUZZ_CHECK(SameRecord(record, Untouched()));
  } else {
    // 255 counted bytes at most, of which at least an address and the checksum.
    ZEV_FUZZ_CHECK(n <= 252);
    ZEV_FUZZ_CHECK(((static_cast<size_t>(n) + 3) & ~size_t{3}) <= record.data.size());
    ZEV_FUZZ_CHECK(line.back() == '\n');
  }

  std::string flipped = line;
  for (char& c : flipped) c = Flipped(c);
  zev::SRecord again = Untouched();
  ZEV_FUZZ_CHECK(zev::DecodeSRecord(flipped, again) == n);
  if (n > 0) ZEV_FUZZ_CHECK(SameRecord(again, record));

  if (n > 0) {
    // Only a data record gives data; its type follows the first 'S'.
    const size_t s = line.find_first_of("Ss");
    ZEV_FUZZ_CHECK(s != std::string::npos && s + 1 < line.size());
    const char type = line[s + 1];
    ZEV_FUZZ_CHECK(type == '1' || type == '2' || type == '3');
    const std::string canonical = CanonicalLine(type, record.address, record.data.data(), n);
    zev::SRecord decoded = Untouched();
    ZEV_FUZZ_CHECK(zev::DecodeSRecord(canonical, decoded) == n);
    ZEV_FUZZ_CHECK(decoded.address == record.address);
    ZEV_FUZZ_CHECK(std::memcmp(decoded.data.data(), record.data.data(), static_cast<size_t>(n)) == 0);
  }
  return 0;
}
