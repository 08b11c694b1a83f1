#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <string_view>

#include "files/replacement_file_os.h"

namespace zev::replacement_file_os {

namespace {

// A temporary file is "<path>.tmp-<pid>-XXXXXX" beside it: the pid
// tells a later writer whether the file was orphaned by a writer that was
// killed before its rename.
constexpr std::string_view kTempMarker = ".tmp-";
constexpr size_t kTempRandomChars = 6;  // what mkstemp puts for "XXXXXX"
// A temporary file this old is an orphan even when a process of its pid is
// alive: pids are reused. No write takes anywhere near this long, and a
// writer that did would only see its own rename fail.
constexpr time_t kOrphanAgeSeconds = 6 * 60 * 60;

}  // namespace

int CreateTemporary(const std::string& path, std::string& temporary) {
  std::string pattern = path + std::string(kTempMarker) + std::to_string(::getpid()) + "-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return -1;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // mkstemp makes the file private; a replaced file keeps its mode, a new
  // one gets the usual one.
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  ::fchmod(fd, mode);
  temporary = pattern;
  return fd;
}

int64_t WriteSome(int handle, const char* data, size_t n) {
  for (;;) {
    const ssize_t w = ::write(handle, data, n);
    if (w < 0 && errno == EINTR) continue;
    return w;
  }
}

bool Flush(int handle) { return ::fsync(handle) == 0; }

bool Close(int handle) { return ::close(handle) == 0; }

bool RenameOver(const std::string& from, const std::string& to, std::string& cause) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  cause = std::strerror(errno);
  return false;
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void Remove(const std::string& path) { ::unlink(path.c_str()); }

namespace {

// The writer's pid when `name` is exactly one of our temporary names for
// the file `base`; nothing else ever qualifies.
bool TempFileWriter(std::string_view name, std::string_view base, pid_t& pid) {
  if (name.substr(0, base.size()) != base) return false;
  name.remove_prefix(base.size());
  if (name.substr(0, kTempMarker.size()) != kTempMarker) return false;
  name.remove_prefix(kTempMarker.size());
  size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10 || name[0] == '0') return false;
  for (size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  long long value = 0;
  std::from_chars(name.data(), name.data() + dash, value);
  if (value > INT_MAX) return false;
  std::string_view random = name.substr(dash + 1);
  if (random.size() != kTempRandomChars) return false;
  for (char c : random) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  pid = static_cast<pid_t>(value);
  return true;
}

}  // namespace

void RemoveAbandoned(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const int dfd = ::dirfd(d);
  const time_t now = ::time(nullptr);
  while (const dirent* e = ::readdir(d)) {
    pid_t pid = 0;
    if (!TempFileWriter(e->d_name, base, pid)) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // EPERM means the pid is alive under another user: keep its file.
    const bool writerGone = ::kill(pid, 0) != 0 && errno == ESRCH;
    const bool tooOld = now - st.st_mtime > kOrphanAgeSeconds;
    if (writerGone || tooOld) ::unlinkat(dfd, e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace zev::replacement_file_os
