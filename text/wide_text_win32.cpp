/*
 * Converts with the system's UTF-8 code page in two passes: one call measures the result, a second
 * fills a buffer of exactly that size.
 */
#include <windows.h>

#include "text/wide_text.h"

namespace zev {

std::wstring WideFromUtf8(const std::string& text) {
  // Sizes above the largest int would not fit the API's int lengths, so they, like a failed
  // measure, give an empty text.
  if (text.empty() || text.size() > 0x7FFFFFFF) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8FromWide(const std::wstring& text) {
  if (text.empty() || text.size() > 0x7FFFFFFF) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace zev
