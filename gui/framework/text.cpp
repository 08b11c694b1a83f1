/*
 * Counts and cuts UTF-8 text by characters, taking each byte that is not a continuation byte
 * (10xxxxxx) as a character start, and the first byte always; FormatString1 fills every %1 with
 * one argument.
 */
#include "gui/framework/text.h"

namespace zev {

int CharacterCount(const std::string& text) {
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // A continuation byte belongs to the character before it, if there is one.
    if ((c & 0xC0) != 0x80 || i == 0) ++count;
  }
  return count;
}

std::string FirstCharacters(const std::string& text, int maxChars) {
  if (maxChars <= 0) return {};
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80 || i == 0) {
      // Returns at the first byte of character maxChars + 1, so the cut never splits a character.
      if (count == maxChars) return text.substr(0, i);
      ++count;
    }
  }
  return text;
}

std::string FormatString1(const std::string& pattern, const std::string& arg) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The bound check keeps a % in the last position from reading past the end.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '1') {
      out += arg;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

}  // namespace zev
