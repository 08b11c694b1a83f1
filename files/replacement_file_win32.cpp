#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "files/replacement_file.h"
#include "text/utf8_path.h"
#include "text/wide_text.h"

namespace zev {

namespace {

std::string DirectoryOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

std::string LastErrorText() {
  char text[256] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   ::GetLastError(), 0, text, sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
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
  if (std::filesystem::is_directory(PathFromUtf8(path), ec)) {
    m_error = path + " is a directory";
    return false;
  }
  m_path = path;
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string candidate = path + ".tmp-" + std::to_string(random() % 1000000u);
    const int fd = ::_wopen(WideFromUtf8(candidate).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      m_handle = fd;
      m_temporary = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  Fail("cannot create a file in " + DirectoryOf(path));
  return false;
}

bool ReplacementFile::Write(const void* data, size_t n) {
  if (m_handle < 0) {
    if (m_error.empty()) m_error = "no file open";
    return false;
  }
  if (m_failed) return false;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int w = ::_write(static_cast<int>(m_handle), p, chunk);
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
  bool ok = ::_commit(fd) == 0;
  if (!ok) Fail("cannot write " + m_temporary);
  const bool closed = ::_close(fd) == 0;
  m_handle = -1;
  if (ok && !closed) Fail("cannot write " + m_temporary);
  ok = ok && closed;
  if (ok && !::MoveFileExW(WideFromUtf8(m_temporary).c_str(), WideFromUtf8(m_path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    m_error = "cannot rename " + m_temporary + " to " + m_path + ": " + LastErrorText();
    m_failed = true;
    ok = false;
  }
  if (!ok) {
    ::_wunlink(WideFromUtf8(m_temporary).c_str());
    m_temporary.clear();
    return false;
  }
  m_temporary.clear();
  return true;
}

void ReplacementFile::Abandon() {
  if (m_handle >= 0) ::_close(static_cast<int>(m_handle));
  m_handle = -1;
  if (!m_temporary.empty()) ::_wunlink(WideFromUtf8(m_temporary).c_str());
  m_temporary.clear();
}

}  // namespace zev
