#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "firmware/maintenance_files.h"
#include "text/utf8_path.h"

namespace zev {

std::string ProgramDirectory() {
  // The longest path Windows has; the 260 characters of MAX_PATH are not
  // enough for a program installed deep in a folder tree.
  static wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]));
  if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return "";
  return Utf8FromPath(std::filesystem::path(std::wstring(buffer, n)).parent_path());
}

std::string FilesDirectoryFromEnvironment() {
  const wchar_t* env = _wgetenv(L"ZEVLINK_FILES");
  return env != nullptr ? Utf8FromPath(std::filesystem::path(std::wstring(env))) : "";
}

std::string SharedMaintenanceDirectory() {
  wchar_t buffer[32768];
  const DWORD n = GetEnvironmentVariableW(L"ProgramData", buffer, static_cast<DWORD>(sizeof buffer / sizeof buffer[0]));
  if (n == 0 || n >= sizeof buffer / sizeof buffer[0]) return "";
  return Utf8FromPath(std::filesystem::path(std::wstring(buffer, n)) / L"zevlink");
}

// An installed program cannot write beside itself (Program Files); the
// installer makes a folder under ProgramData that technicians may write
// to. A program unpacked from the zip keeps its files next to it.
MaintenanceSearch DefaultMaintenanceSearch() {
  MaintenanceSearch search;
  const std::string shared = SharedMaintenanceDirectory();
  const std::string program = ProgramDirectory();
  if (!shared.empty()) search.dirs.push_back(shared);
  search.dirs.push_back(program);
  std::error_code ec;
  search.fallback = !shared.empty() && std::filesystem::is_directory(PathFromUtf8(shared), ec) ? shared : program;
  return search;
}

}  // namespace zev
