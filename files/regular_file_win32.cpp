// RegularFile on Windows: the path is UTF-8 and is opened through the wide
// calls, so that any letter in a folder or file name works; the file is
// opened without sharing, so nobody changes it while it is read. Windows
// opens a pipe or a device without waiting; only what it is matters.

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cstdio>

#include "files/regular_file_os.h"
#include "text/wide_text.h"

namespace zev::regular_file_os {

namespace {

bool IsRegular(unsigned short mode) { return (mode & _S_IFMT) == _S_IFREG; }

}  // namespace

bool NamesRegularFile(const std::string& path) {
  const std::wstring wide = WideFromUtf8(path);
  struct _stat64 info {};
  return !wide.empty() && ::_wstat64(wide.c_str(), &info) == 0 && IsRegular(info.st_mode);
}

int OpenForReading(const std::string& path) {
  int fd = -1;
  if (::_wsopen_s(&fd, WideFromUtf8(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT, _SH_DENYRW, 0) != 0) return -1;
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
