#include "files/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/regular_file_os.h"

namespace zev {

namespace os = regular_file_os;

namespace {

// Kept well below what one read call can report (SSIZE_MAX, INT_MAX) for
// any size of `n`.
constexpr size_t kLargestRead = size_t{1} << 30;

constexpr const char* kNotARegularFile = "not a regular file";

// Taken before anything else can change errno.
std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

bool RegularFile::Open(const std::string& path) {
  Close();
  m_error.clear();
  m_refusal = Refusal::kNone;
  if (path.empty() || path.find('\0') != std::string::npos) {
    m_error = "no file name given";
    m_refusal = Refusal::kOther;
    return false;
  }
  // Looked at first, so that a device named here is not even opened: opening
  // a serial port alone can already reset the board behind it.
  errno = 0;
  if (!os::NamesRegularFile(path)) {
    // The look failed (missing, no access), or found something else.
    const int cause = errno;
    if (cause != 0) {
      m_error = std::strerror(cause);
      m_refusal = cause == ENOENT ? Refusal::kMissing : Refusal::kOther;
    } else {
      m_error = kNotARegularFile;
      m_refusal = os::NamesDirectory(path) ? Refusal::kDirectory : Refusal::kNotRegular;
    }
    return false;
  }
  // The name may have been replaced since, so what was opened is checked.
  const int handle = os::OpenForReading(path);
  if (handle < 0) {
    const int cause = errno;
    m_error = std::strerror(cause);
    m_refusal = cause == ENOENT ? Refusal::kMissing : Refusal::kOther;
    return false;
  }
  uint64_t size = 0;
  if (!os::CheckOpened(handle, size)) {
    m_error = kNotARegularFile;
    m_refusal = Refusal::kNotRegular;
    os::Close(handle);
    return false;
  }
  m_fd = handle;
  m_size = size;
  return true;
}

void RegularFile::Close() {
  if (m_fd >= 0) os::Close(m_fd);
  m_fd = -1;
  m_size = 0;
}

int64_t RegularFile::Read(void* dest, size_t n) {
  if (m_fd < 0) return -1;
  auto* out = static_cast<unsigned char*>(dest);
  size_t got = 0;
  while (got < n) {
    const int64_t r = os::ReadSome(m_fd, out + got, std::min(n - got, kLargestRead));
    if (r < 0) {
      m_error = ErrnoText();
      return -1;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

bool RegularFile::Rewind() { return m_fd >= 0 && os::SeekToStart(m_fd); }

}  // namespace zev
