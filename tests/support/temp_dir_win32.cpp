// TempDir on Windows: a fresh folder under the user's temporary folder.

#include <windows.h>

#include <filesystem>
#include <string>

#include "tests/support/sim_process.h"
#include "text/utf8_path.h"
#include "text/wide_text.h"

namespace zev::testing {

TempDir::TempDir() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) return;
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    std::wstring path = std::wstring(base, n) + L"zevlink-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(GetTickCount() + attempt);
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      // Forward slashes: the tests compose paths with '/', which Windows takes.
      m_path = Utf8FromWide(path);
      for (char& c : m_path) {
        if (c == '\\') c = '/';
      }
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return;
  }
}

TempDir::~TempDir() {
  if (!m_path.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(zev::PathFromUtf8(m_path), ec);
  }
}

}  // namespace zev::testing
