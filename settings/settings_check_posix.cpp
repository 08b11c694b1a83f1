#include "settings/window_settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zev {

// The store keeps the system's own cause of its failure; when it has none,
// the file system is asked what stops the file from being replaced.
std::string WhySettingsCannotBeWritten(const ProfileStore& store) {
  if (std::string why = store.WriteFailure(); !why.empty()) return why;
  namespace fs = std::filesystem;
  const std::string path = store.Location();
  std::error_code ec;
  const fs::path target(path);
  const fs::file_status st = fs::status(target, ec);
  if (!ec && fs::exists(st) && !fs::is_regular_file(st)) {
    return fs::is_directory(st) ? "it is a directory" : "it is not a regular file";
  }
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  fs::create_directories(dir, ec);
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();
  // The store writes a temporary file beside the settings and renames it:
  // try the same, and report what stops it.
  std::string probe = (dir / (target.filename().string() + ".probe-XXXXXX")).string();
  int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return std::strerror(errno);
  return "the file could not be replaced";
}

}  // namespace zev
