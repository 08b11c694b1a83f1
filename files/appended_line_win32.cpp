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

}  // namespace

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error) {
  error.clear();
  if (path.empty() || path.find('\0') != std::string::npos) return Fail(error, path, "no file name given");
  if (line.size() > MAXDWORD) return Fail(error, path, "the line is too long for one write");
  // A handle with FILE_APPEND_DATA and no FILE_WRITE_DATA writes only at
  // the end of the file, each write as a whole: the system's own append.
  // The same right cannot cut the file back, so a short write is reported
  // and left as it is.
  Handle file(::CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) return Fail(error, path, SystemErrorText(::GetLastError()));
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) return Fail(error, path, "not a regular file");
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
