#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/regular_file_os.h"

namespace zev::regular_file_os {

bool OpenRegular(const std::string& path, int& handle, uint64_t& size) {
  // Looked at first, so that a device named here is not even opened: opening
  // a serial port alone can already reset the board behind it.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // The name may have been replaced since. O_NONBLOCK lets the open of a pipe
  // or a terminal return at once, so that what was opened can be checked.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return false;
  }
  handle = fd;
  size = static_cast<uint64_t>(info.st_size);
  return true;
}

void Close(int handle) { ::close(handle); }

int64_t ReadSome(int handle, void* dest, size_t n) {
  for (;;) {
    const ssize_t r = ::read(handle, dest, n);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

bool SeekToStart(int handle) { return ::lseek(handle, 0, SEEK_SET) == 0; }

}  // namespace zev::regular_file_os
