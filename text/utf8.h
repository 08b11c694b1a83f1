#pragma once
// Walking a UTF-8 text by characters, as the user sees them: a sequence
// counts once, and a stray continuation byte at the very start counts on its
// own (a continuation byte belongs to the character before it, if there is
// one). Edit limits and selections in every dialog backend go by these.

#include <cstdint>
#include <string>

namespace zev {

int CharacterCount(const std::string& text);
// The byte offset where character number `character` (from 0) starts: 0
// for a character before the start, the text's size for one past the end.
int ByteOffsetOfCharacter(const std::string& text, int character);
// The first `maxChars` characters of `text` ("" for 0 or less).
std::string FirstCharacters(const std::string& text, int maxChars);

// The first `maxBytes` bytes of `text`, less the start of a character they
// cut through, so that a text cut to a byte limit stays well-formed where it
// was. Bytes that are no UTF-8 at all are kept as they are.
std::string FirstBytesWholeCharacters(const std::string& text, size_t maxBytes);

// The length of the well-formed UTF-8 sequence of two to four bytes that
// starts at byte `i` of `text`, or 0: an ASCII byte, a stray continuation
// byte, a cut-off sequence, overlong forms, surrogates and code points above
// U+10FFFF.
size_t WellFormedSequenceLength(const std::string& text, size_t i);

// Appends the UTF-8 form of a code point up to U+10FFFF.
void AppendUtf8(std::string& out, uint32_t codePoint);

}  // namespace zev
