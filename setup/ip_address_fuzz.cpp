// libFuzzer target: typed address text through ParseIpAddress.
//
// Checked beyond "no crash": the result equals that of a plain reading of
// the rule (four dot-separated parts of at most three digits, each at most
// 255, an empty part counting as 0, nothing else in the text), and a good
// address printed in dotted decimal reads back as itself.

#include <string>

#include "fuzz/fuzz_support.h"
#include "setup/ip_address.h"

namespace {

uint32_t ByTheRule(const std::string& text) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else if (c >= '0' && c <= '9') {
      parts.back() += c;
    } else {
      return zev::kInvalidIpAddress;
    }
  }
  if (parts.size() != 4) return zev::kInvalidIpAddress;
  uint32_t value = 0;
  for (const std::string& part : parts) {
    if (part.size() > 3) return zev::kInvalidIpAddress;
    const uint32_t number = part.empty() ? 0u : static_cast<uint32_t>(std::stoul(part));
    if (number > 255) return zev::kInvalidIpAddress;
    value = value << 8 | number;
  }
  return value;
}

std::string Dotted(uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
         std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint32_t value = zev::ParseIpAddress(text);
  ZEV_FUZZ_CHECK(value == ByTheRule(text));
  ZEV_FUZZ_CHECK(zev::ParseIpAddress(Dotted(value)) == value);
  return 0;
}
