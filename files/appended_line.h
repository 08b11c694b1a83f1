#pragma once
// Appending one line to a file that several programs may append to at the
// same time (a JSON Lines log of runs). The line goes out in one write to
// a file opened for appending, so lines of different writers never
// interleave; it is on disk before the call returns. A line that cannot be
// written whole is taken back where the system allows it, so the file does
// not keep half a line that the next one would run into.

#include <string>

namespace zev {

// Appends `line` (its line end included) to the regular file `path`,
// creating it when missing. False, with `error` naming the file and the
// system's reason, when the path names anything but a regular file, the
// file cannot be opened, the write is refused or short, or the bytes cannot
// be put on disk. Never waits for a reader, whatever the path names.
bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error);

}  // namespace zev
