// RegularFile on Windows: the path is UTF-8 and is opened through the wide
// calls, so that any letter in a folder or file name works; the file is
// opened so that nobody can write it while it is read, while other readers
// may (two sessions read one image at once, or the window and zevlink-cli
// the same configuration file). Windows
// opens a pipe or a device without waiting; only what it is matters.

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "files/regular_file_os.h"
#include "text/wide_text.h"

namespace zev::regular_file_os {

namespace {

bool IsRegular(unsigned short mode) { return (mode & _S_IFMT) == _S_IFREG; }

// CON, PRN, AUX, NUL, COM1..COM9 and LPT1..LPT9 name devices in every
// folder, with any extension; the C library's stat says of some of them
// that they do not exist, which would send the user looking for a file.
bool NamesDosDevice(const std::string& path) {
  const size_t slash = path.find_last_of("/\\:");
  std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && (name.back() == ' ')) name.pop_back();
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") return true;
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

}  // namespace

bool NamesRegularFile(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  struct _stat64 info {};
  if (wide.empty()) return false;
  if (::_wstat64(wide.c_str(), &info) == 0) return IsRegular(info.st_mode);
  if (NamesDosDevice(path)) errno = 0;  // there, but not a file
  return false;
}

bool NamesDirectory(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  struct _stat64 info {};
  return !wide.empty() && ::_wstat64(wide.c_str(), &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFDIR;
}

int OpenForReading(const std::string& path) {
  int fd = -1;
  if (::_wsopen_s(&fd, WideFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYWR, 0) != 0) return -1;
  return fd;
}

bool CheckOpened(int handle, uint64_t& size) {
  struct _stat64 info {};
  if (::_fstat64(handle, &info) != 0 || !IsRegular(info.st_mode)) return false;
  size = static_cast<uint64_t>(info.st_size);
  return true;
}

void Close(int handle) { ::_close(handle); }

int64_t ReadSome(int handle, void* dest, size_t n) { return ::_read(handle, dest, static_cast<unsigned>(n)); }

bool SeekToStart(int handle) { return ::_lseeki64(handle, 0, SEEK_SET) == 0; }

}  // namespace zev::regular_file_os
