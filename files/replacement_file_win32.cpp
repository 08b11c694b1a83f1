#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <random>

#include "files/replacement_file_os.h"
#include "text/system_error.h"
#include "text/wide_text.h"

namespace zev::replacement_file_os {

int CreateTemporary(const std::string& path, std::string& temporary) {
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string candidate = path + ".tmp-" + std::to_string(random() % 1000000u);
    const int fd = ::_wopen(WideFromUtf8(candidate).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      temporary = candidate;
      return fd;
    }
    if (errno != EEXIST) break;
  }
  return -1;
}

int64_t WriteSome(int handle, const char* data, size_t n) { return ::_write(handle, data, static_cast<unsigned>(n)); }

bool Flush(int handle) { return ::_commit(handle) == 0; }

bool Close(int handle) { return ::_close(handle) == 0; }

bool RenameOver(const std::string& from, const std::string& to, std::string& cause) {
  if (::MoveFileExW(WideFromUtf8(from).c_str(), WideFromUtf8(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  cause = SystemErrorText(::GetLastError());
  return false;
}

// MOVEFILE_WRITE_THROUGH has already put the new name on disk.
void SyncDirectory(const std::string&) {}

void Remove(const std::string& path) { ::_wunlink(WideFromUtf8(path).c_str()); }

// A temporary name here tells nothing of its writer, so no file can be
// known to be abandoned; none is removed.
void RemoveAbandoned(const std::string&, const std::string&) {}

}  // namespace zev::replacement_file_os
