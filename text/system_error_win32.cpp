/*
 * Fetches the system's UTF-16 message for a code, converts it to UTF-8, trims its tail and puts
 * the number before it.
 */
#include "text/system_error.h"

#include <windows.h>

#include "text/wide_text.h"

namespace zev {

std::string SystemErrorText(unsigned long error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n != 0 && text != nullptr) out = Utf8FromWide(std::wstring(text, n));
  // FormatMessageW allocated this buffer; LocalFree releases it.
  if (text != nullptr) LocalFree(text);
  // E.g. "Access is denied.\r\n" ends as "Access is denied".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  return "error " + std::to_string(error) + (out.empty() ? std::string() : ": " + out);
}

}  // namespace zev
