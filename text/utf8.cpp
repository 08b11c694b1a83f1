/*
 * A byte starts a character when it is the first byte or not a 10xxxxxx continuation byte, so
 * counting, locating and cutting by characters share one rule. Strict sequence checking decides
 * where a byte cut splits a character.
 */
#include "text/utf8.h"

namespace zev {

namespace {

// Byte 0 always starts a character, so a leading stray continuation byte counts on its own.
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
    // count is the number of starts already passed; e.g. "été" (C3 A9 74 C3 A9) and character 1
    // return 2.
    if (count == character) return static_cast<int>(i);
    ++count;
  }
  return static_cast<int>(text.size());
}

std::string FirstCharacters(const std::string& text, int maxChars) {
  return text.substr(0, static_cast<size_t>(ByteOffsetOfCharacter(text, maxChars)));
}

size_t WellFormedSequenceLength(const std::string& s, size_t i) {
  if (i >= s.size()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n = 0;
  // Narrowing the second byte's range rejects overlong forms (E0, F0), surrogates (ED) and code
  // points above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Written as a subtraction so that i + n cannot overflow; i < size holds here.
  if (s.size() - i < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + k]);
    if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
  }
  return n;
}

std::string FirstBytesWholeCharacters(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes || StartsCharacter(text, maxBytes)) return text.substr(0, maxBytes);
  // Back over continuation bytes to the lead byte of the character the cut
  // falls in; it goes only when it is a whole character that the cut splits.
  size_t lead = maxBytes;
  while (lead > 0 && maxBytes - lead < 3 && !StartsCharacter(text, lead)) --lead;
  // The lead goes only when its sequence is longer than the bytes kept of it; e.g. "a" E2 82 AC
  // with maxBytes 3 gives lead 1, length 3 > 2, so "a". An invalid lead has length 0 and stays.
  return text.substr(0, WellFormedSequenceLength(text, lead) > maxBytes - lead ? lead : maxBytes);
}

// E.g. U+20AC takes the three-byte branch: E2, 82, AC.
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
