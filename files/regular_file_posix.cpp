#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "files/regular_file.h"

namespace zev {

namespace {

// Kept well below SSIZE_MAX for any size of `n`.
constexpr size_t kLargestRead = size_t{1} << 30;

}  // namespace

bool RegularFile::Open(const std::string& path) {
  Close();
  if (path.empty() || path.find('\0') != std::string::npos) return false;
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
  m_fd = fd;
  m_size = static_cast<uint64_t>(info.st_size);
  return true;
}

void RegularFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_size = 0;
}

int64_t RegularFile::Read(void* dest, size_t n) {
  if (m_fd < 0) return -1;
  auto* out = static_cast<unsigned char*>(dest);
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(m_fd, out + got, std::min(n - got, kLargestRead));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

bool RegularFile::Rewind() { return m_fd >= 0 && ::lseek(m_fd, 0, SEEK_SET) == 0; }

}  // namespace zev
