#include "logic/jedec_checksums.h"

#include <cstdio>

namespace zev {

namespace {

constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;
// Longer than any C, QF or F field this device's files can have.
constexpr size_t kFieldLimit = 24;

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<uint16_t> FourHexDigits(const std::string& text) {
  if (text.size() != 4) return std::nullopt;
  unsigned value = 0;
  for (const char ch : text) {
    const int v = HexValue(static_cast<unsigned char>(ch));
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(v);
  }
  return static_cast<uint16_t>(value);
}

}  // namespace

void JedecChecksumScanner::Add(const unsigned char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) Take(data[i]);
}

void JedecChecksumScanner::Take(unsigned char c) {
  if (m_ended) {
    if (m_trailer.size() < 4) m_trailer += static_cast<char>(c);
    return;
  }
  if (c == kStx && !m_started) {
    // The transmission starts here: whatever came before is no part of it.
    m_started = true;
    m_sum = 0;
    m_field.clear();
    m_fieldTooLong = false;
    m_fuseChecksum.reset();
    m_fuseCount.reset();
    m_defaultFuse = false;
  }
  if (m_started) m_sum = static_cast<uint16_t>(m_sum + (c & 0x7F));
  if (c == kStx) return;  // not part of a field either
  if (c == kEtx && m_started) {
    // A field not closed by '*' before ETX is not a field. (Before STX, an
    // ETX is just another byte of what precedes the transmission.)
    m_ended = true;
    return;
  }
  if (c == '*') {
    EndField();
    m_field.clear();
    m_fieldTooLong = false;
  } else if (m_field.empty() && IsSpace(c)) {
    // Fields may start on a new line.
  } else if (m_field.size() < kFieldLimit) {
    m_field += static_cast<char>(c);
  } else {
    m_fieldTooLong = true;
  }
}

void JedecChecksumScanner::EndField() {
  if (m_fieldTooLong || m_field.empty()) return;
  std::string field = m_field;
  while (!field.empty() && IsSpace(static_cast<unsigned char>(field.back()))) field.pop_back();
  if (field[0] == 'C') {
    // Only the first one counts, as a reader that stops at the first would.
    if (!m_fuseChecksum) m_fuseChecksum = FourHexDigits(field.substr(1));
  } else if (field.rfind("QF", 0) == 0) {
    const std::string digits = field.substr(2);
    if (!m_fuseCount && !digits.empty() && digits.size() <= 10 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      m_fuseCount = std::stoull(digits);
    }
  } else if (field == "F0" || field == "F1") {
    m_defaultFuse = field == "F1";
  }
}

std::optional<uint16_t> JedecChecksumScanner::TransmissionChecksum() const {
  if (!m_started || !m_ended) return std::nullopt;
  const std::optional<uint16_t> value = FourHexDigits(m_trailer);
  // "0000" is how a writer says it computed none.
  if (value && *value == 0) return std::nullopt;
  return value;
}

uint16_t FuseMapChecksum(const FuseMap& map, uint64_t fuseCount, bool defaultFuse) {
  constexpr uint64_t kListed = uint64_t{kFuseRows} * kFusesPerRow;
  // The rows fill whole bytes, so the fuses past them start a byte of their own.
  static_assert(kListed % 8 == 0);
  uint64_t sum = 0;
  const uint64_t taken = fuseCount < kListed ? fuseCount : kListed;
  unsigned byte = 0;
  for (uint64_t n = 0; n < taken; ++n) {
    const std::string& row = map.rows[static_cast<size_t>(n / kFusesPerRow)];
    const size_t at = static_cast<size_t>(n % kFusesPerRow);
    if (at < row.size() && row[at] == '1') byte |= 1u << (n % 8);
    if (n % 8 == 7) {
      sum += byte;
      byte = 0;
    }
  }
  if (taken % 8 != 0) sum += byte;
  if (fuseCount > kListed && defaultFuse) {
    const uint64_t beyond = fuseCount - kListed;
    sum += (beyond / 8 % 0x10000) * 0xFF + ((1u << (beyond % 8)) - 1);
  }
  return static_cast<uint16_t>(sum & 0xFFFF);
}

std::string ChecksumText(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

}  // namespace zev
