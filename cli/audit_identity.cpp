#include "cli/audit_identity.h"

#include <cstdint>
#include <random>

namespace zev::cli {

std::string RandomUuid() {
  // random_device draws from the system's source (getrandom, /dev/urandom,
  // rand_s on Windows); a seeded engine would let two stations started in
  // the same instant hand out the same ids.
  std::random_device source;
  uint8_t bytes[16];
  for (size_t i = 0; i < sizeof bytes; i += 4) {
    const uint32_t word = source();
    for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

bool IsUuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

std::string OperatorNameError(const std::string& source, const std::string& name) {
  if (name.empty()) return source + ": give the operator's name";
  if (name.size() > kMaxOperatorBytes) {
    return source + ": the operator's name has " + std::to_string(name.size()) + " bytes, at most " +
           std::to_string(kMaxOperatorBytes) + " are taken";
  }
  for (const char c : name) {
    const unsigned char b = static_cast<unsigned char>(c);
    // A line break or an escape would forge lines in a log or a terminal
    // that shows the record.
    if (b < 0x20 || b == 0x7F) return source + ": the operator's name must not hold control characters";
  }
  return {};
}

}  // namespace zev::cli
