// RegularFile on Windows: the path is UTF-8 and is opened through the wide
// calls, so that any letter in a folder or file name works; the file is
// opened without sharing, so nobody changes it while it is read.

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "files/regular_file.h"
#include "text/wide_text.h"

namespace zev {

namespace {

constexpr size_t kLargestRead = size_t{1} << 30;

bool IsRegular(unsigned short mode) { return (mode & _S_IFMT) == _S_IFREG; }

}  // namespace

// Windows opens a pipe or a device without waiting; only what it is matters.
bool RegularFile::Open(const std::string& path) {
  Close();
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  const std::wstring wide = WideFromUtf8(path);
  if (wide.empty()) return false;
  struct _stat64 info {};
  if (::_wstat64(wide.c_str(), &info) != 0 || !IsRegular(info.st_mode)) return false;
  int fd = -1;
  if (::_wsopen_s(&fd, wide.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYRW, 0) != 0 || fd < 0) {
    return false;
  }
  if (::_fstat64(fd, &info) != 0 || !IsRegular(info.st_mode)) {
    ::_close(fd);
    return false;
  }
  m_fd = fd;
  m_size = static_cast<uint64_t>(info.st_size);
  return true;
}

void RegularFile::Close() {
  if (m_fd >= 0) ::_close(m_fd);
  m_fd = -1;
  m_size = 0;
}

int64_t RegularFile::Read(void* dest, size_t n) {
  if (m_fd < 0) return -1;
  auto* out = static_cast<unsigned char*>(dest);
  size_t got = 0;
  while (got < n) {
    const int r = ::_read(m_fd, out + got, static_cast<unsigned>(std::min(n - got, kLargestRead)));
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(got);
}

bool RegularFile::Rewind() { return m_fd >= 0 && ::_lseeki64(m_fd, 0, SEEK_SET) == 0; }

}  // namespace zev
