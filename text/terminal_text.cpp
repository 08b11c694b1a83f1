/*
 * Walks the text once, copying printable ASCII and well-formed UTF-8 sequences as they are and
 * writing C0, DEL, C1 and stray bytes as \xHH.
 */
#include "text/terminal_text.h"

#include "text/utf8.h"

namespace zev {

namespace {

// E.g. 0x1B gives \x1B: the high nibble's digit, then the low one's.
void AppendEscaped(std::string& out, unsigned char c) {
  static const char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

std::string TerminalSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7F) {
        AppendEscaped(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // A byte from 0x80 up that does not lead a whole valid sequence is escaped alone, and the walk
    // goes on at the very next byte.
    const size_t n = WellFormedSequenceLength(text, i);
    if (n == 0) {
      AppendEscaped(out, c);
      ++i;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // A C1 control: every byte of it, so that nothing of it reaches the terminal.
      for (size_t k = 0; k < n; ++k) AppendEscaped(out, static_cast<unsigned char>(text[i + k]));
      i += n;
    } else {
      out.append(text, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace zev
