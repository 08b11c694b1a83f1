#pragma once
// The box as the main dialog shows it after Connect or Current, as lines of
// text under the window's own labels ("Loader", "SN:", ...).

#include <cstdint>
#include <string>
#include <vector>

namespace zev::cli {

struct BoxIdentity {
  uint16_t loader = 0, firmware = 0, logic = 0;
  std::string serial, mac;
};

// The caption of the label that stands to the left of `controlId` on the
// same row of the main dialog; "" when there is none.
std::string WindowLabelOf(int controlId);

// "Loader    0.05", "Firmware  1.02", "Logic     0.03", "SN:       12345678",
// "MAC:      02E5A7123456": versions as their labels show them ("unknown"
// for none), the texts as they stand.
std::vector<std::string> BoxLines(const BoxIdentity& box);

}  // namespace zev::cli
