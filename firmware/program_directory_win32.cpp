#include <windows.h>

#include <filesystem>
#include <string>

#include "firmware/maintenance_files.h"

namespace zev {

std::string ProgramDirectory() {
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]));
  if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return "";
  return std::filesystem::path(std::wstring(buffer, n)).parent_path().string();
}

}  // namespace zev
