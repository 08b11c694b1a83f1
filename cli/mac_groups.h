#pragma once
// Boxes whose serial numbers give one MAC address. Transmit makes a box's
// MAC address from the first six characters of its serial number, so
// consecutive serial numbers (20010001, 20010002) give one address: on one
// network such boxes disturb each other.

#include <string>
#include <vector>

namespace zev::cli {

struct MacGroup {
  std::string mac;  // "02E5A7200100"
  // Two or more, in the order they were given.
  std::vector<std::string> serials;
};

// The groups of serial numbers among `serials` whose boxes are given one
// MAC address, in the order of each group's first serial number. A serial
// number given twice is one box; one too short to make a MAC address of (the
// box refuses Transmit) and "" are in no group.
std::vector<MacGroup> SharedMacGroups(const std::vector<std::string>& serials);

// "serials 20010001 and 20010002 give one MAC address 02E5A7200100: ...",
// each serial number followed by what `where` gives for it, when given
// (" (/dev/ttyUSB0)").
std::string SharedMacText(const MacGroup& group, const std::vector<std::string>& where = {});

// "a", "a and b", "a, b and c".
std::string SentenceList(const std::vector<std::string>& items);

}  // namespace zev::cli
