#include "files/appended_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/lock_wait.h"

namespace zev {

namespace {

// Every return path closes the descriptor (and with it the lock).
class Descriptor {
 public:
  explicit Descriptor(int fd) : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return m_fd; }
  // Closes now: a delayed write error of some file systems only shows here.
  bool Close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_fd;
};

bool Fail(std::string& error, const std::string& path, const std::string& what) {
  error = path + ": " + what;
  return false;
}

enum class Lock { kTaken, kBusy, kNone };

Lock TryLock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? Lock::kBusy : Lock::kNone;
  }
  return Lock::kTaken;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string WhyNotAppendable(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return "no file name given";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // Asked, not tried: opening it for writing would already tell anyone
    // watching the file that it was written.
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return std::strerror(errno);
    return "";
  }
  if (errno != ENOENT) return std::strerror(errno);
  const std::string folder = FolderOf(path);
  if (::stat(folder.c_str(), &st) != 0) return "cannot create it in " + folder + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "cannot create it in " + folder + ": " + std::strerror(ENOTDIR);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return "cannot create it in " + folder + ": " + std::strerror(errno);
  }
  return "";
}

bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error, const AppendWait& wait) {
  error.clear();
  if (path.empty() || path.find('\0') != std::string::npos) return Fail(error, path, "no file name given");
  struct stat st {};
  // Looked at before the open as well: a named pipe without a reader
  // refuses a writer that does not wait with "No such device or address",
  // which would only puzzle.
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Fail(error, path, "not a regular file");
  // O_NONBLOCK: opening a named pipe without a reader must not wait; for a
  // regular file it changes nothing.
  Descriptor file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
  if (file.Get() < 0) return Fail(error, path, std::strerror(errno));
  if (::fstat(file.Get(), &st) != 0) return Fail(error, path, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return Fail(error, path, "not a regular file");

  // O_APPEND alone keeps whole writes apart. The lock is for the rare
  // short write: while it is held, no other zevlink appends, so cutting the
  // file back to where this line began takes nothing but this line's start.
  // Where the file system has no such locks, the size check below still
  // keeps the cut from reaching anyone else's line. Another program may
  // keep the lock for as long as it likes, so it is polled for, never
  // waited on: the wait has its limit and can be stopped.
  LockWait lockWait(wait);
  while (TryLock(file.Get()) == Lock::kBusy) {
    std::string why;
    if (!lockWait.Pause(why)) return Fail(error, path, why);
  }
  if (::fstat(file.Get(), &st) != 0) return Fail(error, path, std::strerror(errno));
  const off_t start = st.st_size;

  ssize_t written;
  do {
    written = ::write(file.Get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return Fail(error, path, std::strerror(errno));
  if (static_cast<size_t>(written) != line.size()) {
    // Only the line's own bytes: whatever another writer may have put after
    // them stays.
    struct stat now {};
    if (::fstat(file.Get(), &now) == 0 && now.st_size == start + written) {
      const int ignored = ::ftruncate(file.Get(), start);
      (void)ignored;
    }
    return Fail(error, path,
                "only " + std::to_string(written) + " of " + std::to_string(line.size()) + " bytes could be written");
  }
  if (::fsync(file.Get()) != 0) return Fail(error, path, std::string("cannot put it on disk: ") + std::strerror(errno));
  if (!file.Close()) return Fail(error, path, std::strerror(errno));
  return true;
}

}  // namespace zev
