// libFuzzer target: a JEDEC fuse file through ReadFuseMapFile. The reader
// only takes a path, so every input is written to a scratch file first.
//
// Checked beyond "no crash": the result's fields agree with each other, a
// good read leaves 134 rows of exactly 240 '0'/'1' characters, and the
// outcome and rows equal those of a plain in-memory reading of the same
// bytes under the same line rules (CR LF is one line end, at most 80
// characters a read, the text stops at a NUL byte) — which the file reading
// with its 64 KiB buffer must not change. A file refused for a checksum has
// whole rows, and one whose transmission checksum (summed here in memory)
// is wrong is refused for it.

#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "logic/fuse_map.h"

namespace {

// The in-memory reading the file reader must agree with.
class MemoryLines {
 public:
  MemoryLines(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

  // False at the end of the input.
  bool Read(std::string& line, size_t limit) {
    line.clear();
    size_t taken = 0;
    bool sawNul = false;
    while (taken + 1 < limit && m_pos < m_size) {
      uint8_t c = m_data[m_pos++];
      if (c == '\r' && m_pos < m_size && m_data[m_pos] == '\n') c = m_data[m_pos++];
      ++taken;
      if (c == 0) sawNul = true;
      if (!sawNul) line += static_cast<char>(c);
      if (c == '\n') break;
    }
    return taken > 0;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_pos = 0;
};

struct Expected {
  bool ok = false;
  bool markerFound = false;
  zev::FuseMap map;
};

Expected ReadInMemory(const uint8_t* data, size_t size) {
  Expected e;
  MemoryLines lines(data, size);
  std::string read;
  for (;;) {
    if (!lines.Read(read, zev::kJedecLineLimit)) return e;
    if (read == "*L00000\n") break;
  }
  e.markerFound = true;
  for (std::string& row : e.map.rows) {
    for (int k = 0; k < 4; ++k) {
      if (!lines.Read(read, zev::kJedecLineLimit)) continue;
      for (const char c : read) {
        if (c != '0' && c != '1') break;
        row += c;
      }
    }
    if (row.size() != zev::kFusesPerRow) return e;
  }
  e.ok = true;
  return e;
}

// True when the bytes from the first STX to the first ETX after it do not
// add up (parity bits cleared) to the four hexadecimal digits after the
// ETX, "0000" excepted.
bool TransmissionChecksumWrong(const uint8_t* data, size_t size) {
  size_t stx = 0;
  while (stx < size && data[stx] != 0x02) ++stx;
  size_t etx = stx;
  while (etx < size && data[etx] != 0x03) ++etx;
  if (etx >= size || size - etx - 1 < 4) return false;
  unsigned given = 0;
  for (size_t i = etx + 1; i < etx + 5; ++i) {
    const char c = static_cast<char>(data[i]);
    const char* digits = "0123456789ABCDEF";
    const char upper = (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c;
    const char* at = c == 0 ? nullptr : std::strchr(digits, upper);
    if (at == nullptr) return false;
    given = given * 16 + static_cast<unsigned>(at - digits);
  }
  if (given == 0) return false;
  unsigned sum = 0;
  for (size_t i = stx; i <= etx; ++i) sum += data[i] & 0x7Fu;
  return (sum & 0xFFFF) != given;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = zev::fuzz::ScratchDir() + "/ZVLOGIC0.001";
  zev::fuzz::WriteWholeFile(path, data, size);

  zev::FuseMap map;
  map.rows[7] = "left over from an earlier read";
  const zev::FuseMapReadResult result = zev::ReadFuseMapFile(path, map);

  // The file is there and readable: only the format can be at fault.
  ZEV_FUZZ_CHECK(result.code != zev::kLogicFileUnreadable);
  if (result.ok) {
    ZEV_FUZZ_CHECK(result.code == zev::kOk && result.markerFound);
    for (const std::string& row : map.rows) {
      ZEV_FUZZ_CHECK(row.size() == zev::kFusesPerRow);
      ZEV_FUZZ_CHECK(row.find_first_not_of("01") == std::string::npos);
    }
  } else if (result.notice == zev::NoticeKind::kJedecChecksum) {
    ZEV_FUZZ_CHECK(result.code == zev::kLogicFileMalformed && result.markerFound && !result.detail.empty());
    for (const std::string& row : map.rows) ZEV_FUZZ_CHECK(row.size() == zev::kFusesPerRow);
  } else {
    ZEV_FUZZ_CHECK(result.code == zev::kLogicFileMalformed);
    ZEV_FUZZ_CHECK(result.notice ==
                   (result.markerFound ? zev::NoticeKind::kJedecBadRow : zev::NoticeKind::kJedecNoMarker));
    // Four reads at most went into any row, and nothing from before the call is left.
    for (const std::string& row : map.rows) {
      ZEV_FUZZ_CHECK(row.size() <= 4 * (zev::kJedecLineLimit - 1));
      ZEV_FUZZ_CHECK(row.find_first_not_of("01") == std::string::npos);
    }
  }

  const Expected expected = ReadInMemory(data, size);
  const bool checksumRefused = result.notice == zev::NoticeKind::kJedecChecksum && !result.ok;
  ZEV_FUZZ_CHECK((result.ok || checksumRefused) == expected.ok);
  ZEV_FUZZ_CHECK(result.markerFound == expected.markerFound);
  if (expected.ok) ZEV_FUZZ_CHECK(map.rows == expected.map.rows);
  if (expected.ok && TransmissionChecksumWrong(data, size)) {
    ZEV_FUZZ_CHECK(checksumRefused && result.detail.rfind("transmission checksum", 0) == 0);
  }
  return 0;
}
