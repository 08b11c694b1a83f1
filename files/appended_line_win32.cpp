#include <windows.h>

#include <filesystem>

#include "files/appended_line.h"
#include "files/lock_wait.h"
#include "text/system_error.h"
#include "text/utf8_path.h"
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
// A program that locks the whole file holds this byte too. Another
// program may keep it for as long as it likes, so the writer waits only as
// long as `wait` allows.
class AppendTurn {
 public:
  AppendTurn(HANDLE file, LockWait& wait) : m_file(file) {
    m_at.Offset = 0xFFFFFFF0u;
    m_at.OffsetHigh = 0x7FFFFFFFu;
    for (;;) {
      OVERLAPPED at = m_at;
      if (::LockFileEx(m_file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        m_held = true;
        return;
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) {
        m_why = "cannot take a turn to append: " + SystemErrorText(error);
        return;
      }
      if (!wait.Pause(m_why)) return;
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
  const std::string& Why() const { return m_why; }

 private:
  HANDLE m_file;
  OVERLAPPED m_at{};
  bool m_held = false;
  std::string m_why;
};

std::wstring FolderOf(const std::string& path) {
  std::filesystem::path folder = PathFromUtf8(path).parent_path();
  return folder.empty() ? std::wstring(L".") : folder.wstring();
}

}  // namespace

std::string WhyNotAppendable(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return "no file name given";
  const std::wstring wide = WideFromUtf8(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "it is a directory";
    // Rights on Windows are lists no simple question answers; opening the
    // file for appending asks the system itself, and changes nothing.
    Handle file(::CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      // Held open by another program: the append waits for it.
      return error == ERROR_SHARING_VIOLATION ? std::string() : SystemErrorText(error);
    }
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return "not a regular file";
    return "";
  }
  const DWORD missing = ::GetLastError();
  if (missing != ERROR_FILE_NOT_FOUND && missing != ERROR_PATH_NOT_FOUND) return SystemErrorText(missing);
  const std::wstring folder = FolderOf(path);
  const std::string folderText = Utf8FromWide(folder);
  if (missing == ERROR_PATH_NOT_FOUND) return "cannot create it in " + folderText + ": " + SystemErrorText(missing);
  // A file that is deleted when its handle closes, also when the process
  // dies first: whether the folder takes a new file, asked of the system.
  const std::wstring probe = folder + L"\\.zevlink-probe-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                             std::to_wstring(::GetTickCount());
  Handle file(::CreateFileW(probe.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) {
    return "cannot create it in " + folderText + ": " + SystemErrorText(::GetLastError());
  }
  return "";
}

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error, const AppendWait& wait) {
  error.clear();
  if (path.empty() || path.find('\0') != std::string::npos) return Fail(error, path, "no file name given");
  if (line.size() > MAXDWORD) return Fail(error, path, "the line is too long for one write");
  LockWait lockWait(wait);
  // A handle with FILE_APPEND_DATA and no FILE_WRITE_DATA writes only at
  // the end of the file, each write as a whole: the system's own append.
  // The same right cannot cut the file back, so a short write is reported
  // and left as it is.
  // FILE_READ_DATA only so that the handle may take a lock. A program that
  // opened the file without sharing it holds it as a lock would.
  HANDLE opened = INVALID_HANDLE_VALUE;
  for (;;) {
    opened = ::CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened != INVALID_HANDLE_VALUE) break;
    const DWORD openError = ::GetLastError();
    if (openError != ERROR_SHARING_VIOLATION) return Fail(error, path, SystemErrorText(openError));
    std::string why;
    if (!lockWait.Pause(why)) return Fail(error, path, why);
  }
  Handle file(opened);
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return Fail(error, path, "not a regular file");
  const AppendTurn turn(file.Get(), lockWait);
  if (!turn.Held()) return Fail(error, path, turn.Why());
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
