#pragma once
// UTF-8 inside, UTF-16 at the Windows API's wide (W) calls. Only the Windows
// build has these.

#include <string>

namespace zev {

// Invalid UTF-8 becomes U+FFFD; an empty text gives an empty text.
std::wstring WideFromUtf8(const std::string& text);
// Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(const std::wstring& text);

}  // namespace zev
