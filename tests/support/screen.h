#pragma once
// What a terminal shows after it was sent `bytes`: enough of a terminal for
// a program that redraws lines in place (carriage return, line feed, cursor
// up, erase to the end of the line or of the screen). Lines do not wrap;
// every byte of a character counts as one column, which is all a test of
// where lines end up needs.

#include <string>
#include <vector>

namespace zev::testing {

inline std::vector<std::string> ScreenLines(const std::string& bytes) {
  std::vector<std::string> screen(1);
  size_t row = 0, column = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      ++row;
      if (row >= screen.size()) screen.resize(row + 1);
    } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = i + 2;
      size_t n = 0;
      bool digits = false;
      while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
        n = n * 10 + static_cast<size_t>(bytes[j] - '0');
        digits = true;
        ++j;
      }
      if (j >= bytes.size()) break;
      const char command = bytes[j];
      if (command == 'A') {
        row -= std::min(row, digits ? n : 1);
      } else if (command == 'K') {
        if (screen[row].size() > column) screen[row].resize(column);
      } else if (command == 'J') {
        if (screen[row].size() > column) screen[row].resize(column);
        screen.resize(row + 1);
      }
      i = j;
    } else {
      std::string& line = screen[row];
      if (line.size() < column) line.resize(column, ' ');
      if (column < line.size()) {
        line[column] = c;
      } else {
        line += c;
      }
      ++column;
    }
  }
  while (!screen.empty() && screen.back().empty()) screen.pop_back();
  return screen;
}

}  // namespace zev::testing
