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

std::string FirstBytesWholeCharacters(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes || StartsCharacter(text, maxBytes)) return text.substr(0, maxBytes);
  // Back over continuation bytes to the lead byte of the character the cut
  // falls in; it goes only when it announces more bytes than were kept.
  size_t lead = maxBytes;
  while (lead > 0 && maxBytes - lead < 3 && !StartsCharacter(text, lead)) --lead;
  const auto first = static_cast<unsigned char>(text[lead]);
  size_t length = 0;
  if (first >= 0xC2 && first <= 0xDF) length = 2;
  else if (first >= 0xE0 && first <= 0xEF) length = 3;
  else if (first >= 0xF0 && first <= 0xF4) length = 4;
  return text.substr(0, length > maxBytes - lead ? lead : maxBytes);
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
