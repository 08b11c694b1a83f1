#include <windows.h>

#include "files/appended_line.h"
#include "text/system_error.h"
#include "text/wide_text.h"

namespace zev {

namespace {

class Handle {
 public:
  explicit Handle(HANDLE h) : m_h(h) {}
  ~Handle() {
    if (m_h != INVALID_HANDLE_VALUE) ::CloseHandle(m_h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return m_h; }

 private:
  HANDLE m_h;
};

bool Fail(std::string& error, const std::string& path, const std::string& what) {
  error = path + ": " + what;
  return false;
}

// One byte far beyond any end the file will reach, locked by every writer
// of this program for the length of its write: the system's append keeps a
// write whole only up to a size it does not promise, so writers take turns.
// A writer that cannot get its turn within the limit gives up rather than
// wait for ever.
class AppendTurn {
 public:
  explicit AppendTurn(HANDLE file) : m_file(file) {
    m_at.Offset = 0xFFFFFFF0u;
    m_at.OffsetHigh = 0x7FFFFFFFu;
    for (int tries = 0; tries < kTries; ++tries) {
      OVERLAPPED at = m_at;
      if (::LockFileEx(m_file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        m_held = true;
        return;
      }
      m_error = ::GetLastError();
      if (m_error != ERROR_LOCK_VIOLATION && m_error != ERROR_IO_PENDING) return;
      ::Sleep(kPauseMs);
    }
  }
  ~AppendTurn() {
    if (!m_held) return;
    OVERLAPPED at = m_at;
    ::UnlockFileEx(m_file, 0, 1, 0, &at);
  }
  AppendTurn(const AppendTurn&) = delete;
  AppendTurn& operator=(const AppendTurn&) = delete;
  bool Held() const { return m_held; }
  DWORD Error() const { return m_error; }

 private:
  static constexpr int kTries = 1000;
  static constexpr DWORD kPauseMs = 10;
  HANDLE m_file;
  OVERLAPPED m_at{};
  bool m_held = false;
  DWORD m_error = 0;
};

}  // namespace

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error) {
  error.clear();
  if (path.empty() || path.find('\0') != std::string::npos) return Fail(error, path, "no file name given");
  if (line.size() > MAXDWORD) return Fail(error, path, "the line is too long for one write");
  // A handle with FILE_APPEND_DATA and no FILE_WRITE_DATA writes only at
  // the end of the file, each write as a whole: the system's own append.
  // The same right cannot cut the file back, so a short write is reported
  // and left as it is.
  // FILE_READ_DATA only so that the handle may take a lock.
  Handle file(::CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) return Fail(error, path, SystemErrorText(::GetLastError()));
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return Fail(error, path, "not a regular file");
  const AppendTurn turn(file.Get());
  if (!turn.Held()) {
    return Fail(error, path,
                turn.Error() == ERROR_LOCK_VIOLATION ? std::string("another writer holds the file for longer than 10 s")
                                                     : "cannot take a turn to append: " + SystemErrorText(turn.Error()));
  }
  DWORD written = 0;
  if (!::WriteFile(file.Get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
    return Fail(error, path, SystemErrorText(::GetLastError()));
  }
  if (written != line.size()) {
    return Fail(error, path,
                "only " + std::to_string(written) + " of " + std::to_string(line.size()) + " bytes could be written");
  }
  if (!::FlushFileBuffers(file.Get())) {
    return Fail(error, path, "cannot put it on disk: " + SystemErrorText(::GetLastError()));
  }
  return true;
}

}  // namespace zev
