#pragma once
// Text as the framework's edits and messages count and fill it. UTF-8
// throughout; nothing here depends on a window.

#include <string>

namespace zev {
// Characters as the user sees them: UTF-8 sequences count once, a stray
// byte counts on its own.
int CharacterCount(const std::string& text);
// The first `maxChars` characters of `text`.
std::string FirstCharacters(const std::string& text, int maxChars);
// Replaces every "%1" with `arg`.
std::string FormatString1(const std::string& pattern, const std::string& arg);
}  // namespace zev
