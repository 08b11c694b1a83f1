#pragma once
// SHA-256: the service record names exactly which image went into a unit
// and which backup file was written or read, and a backup's header carries
// the digest of its data so that restore can tell a damaged file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zev {

class Sha256 {
 public:
  Sha256();
  void Add(const uint8_t* data, size_t n);
  // 64 lower-case hex digits; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const uint8_t* p);
  uint32_t m_h[8];
  uint8_t m_buffer[64];
  size_t m_used = 0;
  uint64_t m_bits = 0;
};

std::string Sha256Hex(const std::string& bytes);
// std::nullopt when the file cannot be read.
std::optional<std::string> Sha256OfFile(const std::string& path);

}  // namespace zev
