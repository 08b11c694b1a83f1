#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/replacement_file_os.h"

namespace zev::replacement_file_os {

int CreateTemporary(const std::string& path, std::string& temporary) {
  // The writer's pid in the name tells a later writer whether the file was
  // left behind by one that was killed before its rename.
  std::string pattern = path + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // mkstemp makes the file private; a replaced file keeps its mode, a new
  // one gets the usual one.
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  ::fchmod(fd, mode);
  temporary = pattern;
  return fd;
}

int64_t WriteSome(int handle, const char* data, size_t n) {
  for (;;) {
    const ssize_t w = ::write(handle, data, n);
    if (w < 0 && errno == EINTR) continue;
    return w;
  }
}

bool Flush(int handle) { return ::fsync(handle) == 0; }

bool Close(int handle) { return ::close(handle) == 0; }

bool RenameOver(const std::string& from, const std::string& to, std::string& cause) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  cause = std::strerror(errno);
  return false;
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace zev::replacement_file_os
