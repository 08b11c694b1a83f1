#pragma once
// Windows' own words for an error code that a system call returned or left
// in GetLastError. Only the Windows build has this.

#include <string>

namespace zev {

// "error 5: Access is denied": the number, then the system's text without
// its line end and final full stop; the number alone when the system has
// no text for it.
std::string SystemErrorText(unsigned long error);

}  // namespace zev
