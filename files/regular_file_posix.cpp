/*
 * POSIX calls behind RegularFile. The stat calls look at a name without opening it. The open uses
 * O_NONBLOCK so that a pipe or terminal returns at once, and CheckOpened then decides from the
 * open descriptor itself.
 */
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/regular_file_os.h"

namespace zev::regular_file_os {

bool NamesRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool NamesDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// O_NONBLOCK lets the open of a pipe or a terminal return at once.
int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }

// Uses fstat on the descriptor because what the name pointed to at stat time may differ from what
// was opened. Clearing O_NONBLOCK afterwards makes later reads wait for their bytes.
bool CheckOpened(int handle, uint64_t& size) {
  struct stat info {};
  if (::fstat(handle, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int flags = ::fcntl(handle, F_GETFL);
  if (flags < 0 || ::fcntl(handle, F_SETFL, flags & ~O_NONBLOCK) != 0) return false;
  size = static_cast<uint64_t>(info.st_size);
  return true;
}

void Close(int handle) { ::close(handle); }

int64_t ReadSome(int handle, void* dest, size_t n) {
  for (;;) {
    const ssize_t r = ::read(handle, dest, n);
    // A read cut short by a signal is retried instead of being reported as an error.
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

bool SeekToStart(int handle) { return ::lseek(handle, 0, SEEK_SET) == 0; }

}  // namespace zev::regular_file_os
