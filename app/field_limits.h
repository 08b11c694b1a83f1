#pragma once
// How much the main dialog's edits take. The command line holds the same
// options to the same limits, so that it never types more than an edit would.

namespace zev {

// The four address edits (IP address, subnet mask, gateway, configuration
// host): a dotted IPv4 address is never longer.
constexpr int kAddressFieldChars = 15;

}  // namespace zev
