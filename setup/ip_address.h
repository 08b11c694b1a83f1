#pragma once
// Dotted-decimal IPv4 text as the user types it into the main dialog.

#include <cstdint>
#include <string>

namespace zev {

// The one "no address" value. It is also the value of 255.255.255.255, so a
// caller cannot tell the two apart; the setup writer relies on exactly that
// (an all-ones configuration host means "no configuration host").
constexpr uint32_t kInvalidIpAddress = 0xFFFFFFFFu;

// The address with the first dotted part as the most significant byte
// (192.168.1.10 -> 0xC0A8010A), or kInvalidIpAddress for any text that is not
// four parts of at most three digits, each 0..255, separated by single dots
// and nothing else. Leading zeros are accepted; an empty part counts as 0.
uint32_t ParseIpAddress(const std::string& text);

// True when `text` is an address by the rules of ParseIpAddress, including
// 255.255.255.255, which ParseIpAddress cannot tell from a text that is none.
bool IsIpAddressText(const std::string& text);

}  // namespace zev
