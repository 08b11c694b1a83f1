#pragma once
// Text from outside the program (a box's serial number, a record file's
// fields) on its way to a terminal: a control character in it would be
// taken as a command by the terminal (an escape sequence can move the
// cursor, rewrite what is shown or retitle the window), so it is shown as
// what it is instead.

#include <string>

namespace zev {

// `text` with every control character (C0, DEL, and the C1 range
// U+0080..U+009F) and every byte that is not part of well-formed UTF-8
// written as \xHH, the byte's value in two upper-case hexadecimal digits;
// a backslash stays as it is. Well-formed printable text is unchanged.
std::string TerminalSafe(const std::string& text);

}  // namespace zev
