#include <windows.h>

#include <cstdlib>
#include <string>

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

// Windows programs keep their files next to them.
MaintenanceSearch DefaultMaintenanceSearch() {
  MaintenanceSearch search;
  search.fallback = ProgramDirectory();
  search.dirs.push_back(search.fallback);
  return search;
}

}  // namespace zev
