#pragma once
// The three forms of a version number: the code, its text ("1.23") and the
// digits that end a maintenance file's name ("123").

#include <cstdint>
#include <string>

namespace zev {

// 1 to 255 are versions; 0 is "none or not read". Numbers above 255 (a file
// named .300, say) are treated like 0 by every form below.
using VersionCode = uint16_t;

// "0.05", "1.23", "2.55"; "unknown" for 0 and above 255.
std::string VersionText(VersionCode v);
// "005", "123"; "000" for 0 and above 255.
std::string VersionDigits(VersionCode v);

}  // namespace zev
