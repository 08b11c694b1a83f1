#include "text/utf8.h"

namespace zev {

namespace {

bool StartsCharacter(const std::string& text, size_t i) {
  return i == 0 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
}

}  // namespace

int CharacterCount(const std::string& text) {
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (StartsCharacter(text, i)) ++count;
  }
  return count;
}

int ByteOffsetOfCharacter(const std::string& text, int character) {
  if (character <= 0) return 0;
  int count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!StartsCharacter(text, i)) continue;
    if (count == character) return static_cast<int>(i);
    ++count;
  }
  return static_cast<int>(text.size());
}

std::string FirstCharacters(const std::string& text, int maxChars) {
  return text.substr(0, static_cast<size_t>(ByteOffsetOfCharacter(text, maxChars)));
}

void AppendUtf8(std::string& out, uint32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace zev
