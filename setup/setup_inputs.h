#pragma once
// Whether the four address texts of a network setup can be used at all, as
// the window's edits and its data exchange take them. Front ends say why in
// their own words (the window's message boxes, the command line's lines).

#include <string>

namespace zev {

// The four address edits (IP address, subnet mask, gateway, configuration
// host) take this many characters: a dotted IPv4 address is never longer.
// The command line holds its options to the same limit, so that it never
// types more than an edit would.
constexpr int kAddressFieldChars = 15;

enum class SetupInputProblem {
  kNone,
  // One of the four texts is longer than kAddressFieldChars characters.
  kTooLong,
  // The box's own address is not a dotted IPv4 address.
  kInvalidAddress,
};

// The first problem in the order the window's data exchange meets them:
// every length before the box's address. Only the box's own address is
// checked as an address there; the others are the command line's to judge.
SetupInputProblem CheckSetupInputs(const std::string& ip, const std::string& mask, const std::string& gateway,
                                   const std::string& host);

// The box's own address as the window's data exchange takes it.
bool IsUsableBoxAddressText(const std::string& ip);

}  // namespace zev
