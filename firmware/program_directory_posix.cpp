/*
 * Finds the program folder through /proc/self/exe and builds the default search from it,
 * XDG_DATA_HOME and HOME, unset variables counting as empty.
 */
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "firmware/maintenance_files.h"

namespace zev {

std::string ProgramDirectory() {
  std::string path(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
  // readlink does not terminate; a result filling the whole buffer may be cut off, so it is
  // refused.
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return "";
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  // A program at the root, such as /zev, gives /.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FilesDirectoryFromEnvironment() {
  const char* env = std::getenv("ZEVLINK_FILES");
  return env != nullptr ? env : "";
}

MaintenanceSearch DefaultMaintenanceSearch() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  return MaintenanceSearchPath(ProgramDirectory(), dataHome != nullptr ? dataHome : "", home != nullptr ? home : "");
}

}  // namespace zev

namespace zev {

// Only Windows has a machine-wide folder outside the search path's own.
std::string SharedMaintenanceDirectory() { return ""; }

}  // namespace zev
