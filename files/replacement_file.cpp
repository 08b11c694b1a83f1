#include "files/replacement_file.h"

#include <filesystem>

#include "files/replacement_file_os.h"
#include "text/utf8_path.h"

namespace zev {

namespace os = replacement_file_os;

namespace {

std::string DirectoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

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
  if (std::filesystem::is_directory(PathFromUtf8(path), ec)) {
    m_error = path + " is a directory";
    return false;
  }
  m_path = path;
  int handle = -1;
  std::string temporary;
  std::string cause;
  if (!os::CreateTemporary(path, handle, temporary, cause)) {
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
  std::string cause;
  if (!os::WriteAll(static_cast<int>(m_handle), static_cast<const char*>(data), n, cause)) {
    Fail("cannot write " + m_temporary, cause);
    return false;
  }
  return true;
}

bool ReplacementFile::Commit() {
  if (m_handle < 0 || m_failed) {
    if (m_error.empty()) m_error = "no file open";
    Abandon();
    return false;
  }
  std::string cause;
  bool ok = os::FlushAndClose(static_cast<int>(m_handle), cause);
  m_handle = -1;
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

void ReplacementFile::Abandon() {
  if (m_handle >= 0) os::Close(static_cast<int>(m_handle));
  m_handle = -1;
  if (!m_temporary.empty()) os::Remove(m_temporary);
  m_temporary.clear();
}

}  // namespace zev
