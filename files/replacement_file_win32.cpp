#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "files/replacement_file_os.h"
#include "text/wide_text.h"

namespace zev::replacement_file_os {

namespace {

std::string ErrnoText() { return std::strerror(errno); }

std::string LastErrorText() {
  char text[256] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   ::GetLastError(), 0, text, sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

}  // namespace

bool CreateTemporary(const std::string& path, int& handle, std::string& temporary, std::string& cause) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string candidate = path + ".tmp-" + std::to_string(random() % 1000000u);
    const int fd = ::_wopen(WideFromUtf8(candidate).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      handle = fd;
      temporary = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  cause = ErrnoText();
  return false;
}

bool WriteAll(int handle, const char* data, size_t n, std::string& cause) {
  while (n > 0) {
    const unsigned chunk = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int w = ::_write(handle, data, chunk);
    if (w <= 0) {
      cause = ErrnoText();
      return false;
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool FlushAndClose(int handle, std::string& cause) {
  bool ok = ::_commit(handle) == 0;
  if (!ok) cause = ErrnoText();
  if (::_close(handle) != 0 && ok) {
    cause = ErrnoText();
    ok = false;
  }
  return ok;
}

void Close(int handle) { ::_close(handle); }

bool RenameOver(const std::string& from, const std::string& to, std::string& cause) {
  if (!::MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    cause = LastErrorText();
    return false;
  }
  return true;
}

// MOVEFILE_WRITE_THROUGH has already put the new name on disk.
void SyncDirectory(const std::string&) {}

void Remove(const std::string& path) { ::_wunlink(WideFromUtf8(path).c_str()); }

}  // namespace zev::replacement_file_os
