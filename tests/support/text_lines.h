#pragma once
// What a program printed, as lines, for tests that compare it line by line.
// Header-only: the tests that print in-process build on every platform.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace zev::testing {

// `text` split at its line ends; a last line without one counts too.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace zev::testing
