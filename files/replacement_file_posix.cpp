#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "files/replacement_file.h"

namespace zev {

namespace {

std::string DirectoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

// The rename is on disk only once the directory holding it is.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

void ReplacementFile::Fail(const std::string& what) {
  m_error = what + ": " + std::strerror(errno);
  m_failed = true;
}

bool ReplacementFile::Open(const std::string& path) {
  Abandon();
  m_error.clear();
  m_failed = false;
  if (path.empty() || path.find('\0') != std::string::npos) {
    m_error = "no file name given";
    return false;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    m_error = path + " is a directory";
    return false;
  }
  m_path = path;
  std::string pattern = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    Fail("cannot create a file in " + DirectoryOf(path));
    return false;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // mkstemp makes the file private; a replaced file keeps its mode, a new
  // one gets the usual one.
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  ::fchmod(fd, mode);
  m_handle = fd;
  m_temporary = pattern;
  return true;
}

bool ReplacementFile::Write(const void* data, size_t n) {
  if (m_handle < 0) {
    if (m_error.empty()) m_error = "no file open";
    return false;
  }
  if (m_failed) return false;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(static_cast<int>(m_handle), p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      Fail("cannot write " + m_temporary);
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReplacementFile::Commit() {
  if (m_handle < 0 || m_failed) {
    if (m_error.empty()) m_error = "no file open";
    Abandon();
    return false;
  }
  const int fd = static_cast<int>(m_handle);
  bool ok = ::fsync(fd) == 0;
  if (!ok) Fail("cannot write " + m_temporary);
  const bool closed = ::close(fd) == 0;
  m_handle = -1;
  if (ok && !closed) Fail("cannot write " + m_temporary);
  ok = ok && closed;
  if (ok && ::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
    Fail("cannot rename " + m_temporary + " to " + m_path);
    ok = false;
  }
  if (!ok) {
    ::unlink(m_temporary.c_str());
    m_temporary.clear();
    return false;
  }
  m_temporary.clear();
  SyncDirectory(DirectoryOf(m_path));
  return true;
}

void ReplacementFile::Abandon() {
  if (m_handle >= 0) ::close(static_cast<int>(m_handle));
  m_handle = -1;
  if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
  m_temporary.clear();
}

}  // namespace zev
