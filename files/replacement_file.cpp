#include "files/replacement_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "files/replacement_file_os.h"
#include "text/utf8_path.h"

namespace zev {

namespace os = replacement_file_os;

namespace {

// Through UTF-8 both ways: a narrow path on Windows is in the code page,
// which would garble a folder name outside ASCII in the message.
std::string DirectoryOf(const std::string& path) {
  std::string dir = Utf8FromPath(PathFromUtf8(path).parent_path());
  return dir.empty() ? std::string(".") : dir;
}

// Taken before anything else can change errno.
std::string ErrnoText() { return std::strerror(errno); }

}  // namespace

void ReplacementFile::Fail(const std::string& what, const std::string& cause) {
  m_error = what + ": " + cause;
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
  const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(path), ec);
  if (std::filesystem::is_directory(status)) {
    m_error = path + " is a directory";
    return false;
  }
  // The rename would put a file in place of a device or a named pipe (as
  // root, even of /dev/null): only a regular file is replaced.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    m_error = path + " is not a regular file";
    return false;
  }
  m_path = path;
  std::string temporary;
  const int handle = os::CreateTemporary(path, temporary);
  if (handle < 0) {
    const std::string cause = ErrnoText();
    Fail("cannot create a file in " + DirectoryOf(path), cause);
    return false;
  }
  m_handle = handle;
  m_temporary = temporary;
  return true;
}

bool ReplacementFile::Write(const void* data, size_t n) {
  if (m_handle < 0) {
    if (m_error.empty()) m_error = "no file open";
    return false;
  }
  if (m_failed) return false;
  // Chunks keep each call well within what it can report back.
  constexpr size_t kLargestWrite = size_t{1} << 30;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const int64_t w = os::WriteSome(static_cast<int>(m_handle), p, std::min(n, kLargestWrite));
    if (w <= 0) {
      const std::string cause = ErrnoText();
      Fail("cannot write " + m_temporary, cause);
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
  const int handle = static_cast<int>(m_handle);
  m_handle = -1;
  std::string cause;
  bool ok = os::Flush(handle);
  if (!ok) cause = ErrnoText();
  if (!os::Close(handle) && ok) {
    cause = ErrnoText();
    ok = false;
  }
  if (!ok) {
    Fail("cannot write " + m_temporary, cause);
  } else if (!os::RenameOver(m_temporary, m_path, cause)) {
    Fail("cannot rename " + m_temporary + " to " + m_path, cause);
    ok = false;
  }
  if (!ok) {
    // The name still shows the old file; only the temporary one has to go.
    os::Remove(m_temporary);
    m_temporary.clear();
    return false;
  }
  m_temporary.clear();
  os::SyncDirectory(DirectoryOf(m_path));
  return true;
}

std::string ReplacementFile::WhyNotReplaceable(const std::string& path) {
  // Making the very file the write will make is the one sure answer: the
  // folder's rights, a read-only mount, an ACL all have their say in it.
  ReplacementFile probe;
  if (probe.Open(path)) return "";
  return probe.Error().empty() ? std::string("cannot be written") : probe.Error();
}

void ReplacementFile::RemoveAbandoned(const std::string& path) {
  os::RemoveAbandoned(DirectoryOf(path), Utf8FromPath(PathFromUtf8(path).filename()));
}

void ReplacementFile::Abandon() {
  if (m_handle >= 0) os::Close(static_cast<int>(m_handle));
  m_handle = -1;
  if (!m_temporary.empty()) os::Remove(m_temporary);
  m_temporary.clear();
}

}  // namespace zev
