#pragma once
// The line a second stop request writes just before the process ends at
// once. A signal handler may do little more than write, so the run keeps
// the line ready, made anew whenever what the box may hold changes, and the
// handler only writes what is there.

#include <cstddef>
#include <string>

namespace zev::cli {

// Longest line kept; a longer one is cut, its line end kept.
constexpr size_t kStopNoteSize = 512;

// Makes `line` (its line end included) the one StopNote gives.
void PrepareStopNote(const std::string& line);

// Async-signal-safe: the line last prepared (`length` 0 when none). It is
// never half made: a new line is made in a second buffer, which becomes the
// one given out only once it is complete.
const char* StopNote(size_t& length);

}  // namespace zev::cli
