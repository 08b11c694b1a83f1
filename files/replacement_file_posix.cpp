#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/replacement_file_os.h"

namespace zev::replacement_file_os {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

bool CreateTemporary(const std::string& path, int& handle, std::string& temporary, std::string& cause) {
  std::string pattern = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    cause = ErrnoText();
    return false;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // mkstemp makes the file private; a replaced file keeps its mode, a new
  // one gets the usual one.
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  ::fchmod(fd, mode);
  handle = fd;
  temporary = pattern;
  return true;
}

bool WriteAll(int handle, const char* data, size_t n, std::string& cause) {
  while (n > 0) {
    const ssize_t w = ::write(handle, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      cause = ErrnoText();
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool FlushAndClose(int handle, std::string& cause) {
  bool ok = ::fsync(handle) == 0;
  if (!ok) cause = ErrnoText();
  if (::close(handle) != 0 && ok) {
    cause = ErrnoText();
    ok = false;
  }
  return ok;
}

void Close(int handle) { ::close(handle); }

bool RenameOver(const std::string& from, const std::string& to, std::string& cause) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    cause = ErrnoText();
    return false;
  }
  return true;
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace zev::replacement_file_os
