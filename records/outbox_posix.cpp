#include "records/outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "files/lock_wait.h"
#include "files/replacement_file.h"

namespace zev::records {

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The outbox's folder and those above it that are missing, as the XDG
// base directories want them: private to the user.
bool MakeFolders(const std::string& folder, std::string& error) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = folder + ": " + std::strerror(ENOTDIR);
    return false;
  }
  if (folder != FolderOf(folder) && !MakeFolders(FolderOf(folder), error)) return false;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Holds the outbox's lock from construction to destruction.
class OutboxLock {
 public:
  ~OutboxLock() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Take(const std::string& outbox, const AppendWait& wait, std::string& error) {
    const std::string path = outbox + ".lock";
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (m_fd < 0) {
      error = path + ": " + std::strerror(errno);
      return false;
    }
    // Polled, never waited on: whoever holds it may hold it for long, and
    // the wait has its limit and can be stopped.
    LockWait lockWait(wait);
    while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        error = path + ": " + std::strerror(errno);
        return false;
      }
      std::string why;
      if (!lockWait.Pause(why)) {
        error = outbox + ": " + why;
        return false;
      }
    }
    return true;
  }

 private:
  int m_fd = -1;
};

// The whole file, "" when it does not exist.
bool ReadWhole(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + ": not a regular file";
    return false;
  }
  char buffer[65536];
  while (ok) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  if (!ok) error = path + ": " + std::strerror(errno);
  ::close(fd);
  return ok;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

bool EndsWithoutLineEnd(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char last = '\n';
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    if (::pread(fd, &last, 1, st.st_size - 1) != 1) last = '\n';
  }
  ::close(fd);
  return last != '\n';
}

}  // namespace

std::string DefaultOutboxPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // The XDG rule: a relative path there is to be ignored.
  if (state != nullptr && state[0] == '/') return std::string(state) + "/zevlink/outbox.jsonl";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/zevlink/outbox.jsonl";
  return "";
}

std::string WhyNoOutbox(const std::string& path) {
  if (path.empty()) return "there is no place for it: neither XDG_STATE_HOME nor HOME is set";
  std::string folder = FolderOf(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
      return "cannot write in " + folder + ": " + std::strerror(errno);
    }
    return WhyNotAppendable(path);
  }
  // The folders still to be made need the nearest one that exists to be writable.
  while (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return folder + ": " + std::strerror(errno);
    const std::string up = FolderOf(folder);
    if (up == folder) return folder + ": " + std::strerror(ENOENT);
    folder = up;
  }
  if (!S_ISDIR(st.st_mode)) return folder + ": " + std::strerror(ENOTDIR);
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return "cannot create a folder in " + folder + ": " + std::strerror(errno);
  }
  return "";
}

bool KeepInOutbox(const std::string& path, const std::string& line, std::string& error, const AppendWait& wait) {
  error.clear();
  if (path.empty()) {
    error = WhyNoOutbox(path);
    return false;
  }
  if (!MakeFolders(FolderOf(path), error)) return false;
  OutboxLock lock;
  if (!lock.Take(path, wait, error)) return false;
  // A line cut short (a full disk, an editor) must not swallow the start
  // of this one: this record begins on a line of its own.
  const std::string lead = EndsWithoutLineEnd(path) ? "\n" : "";
  return AppendWholeLine(path, lead + line + "\n", error, wait);
}

bool ReadOutbox(const std::string& path, std::vector<std::string>& lines, std::string& error,
                const AppendWait& wait) {
  error.clear();
  lines.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
  OutboxLock lock;
  if (!lock.Take(path, wait, error)) return false;
  std::string text;
  if (!ReadWhole(path, text, error)) return false;
  lines = SplitLines(text);
  return true;
}

bool RemoveFromOutbox(const std::string& path, const std::vector<std::string>& stored, std::string& error,
                      const AppendWait& wait) {
  error.clear();
  if (stored.empty()) return true;
  OutboxLock lock;
  if (!lock.Take(path, wait, error)) return false;
  std::string text;
  if (!ReadWhole(path, text, error)) return false;
  const std::unordered_set<std::string> gone(stored.begin(), stored.end());
  std::string kept;
  for (const std::string& line : SplitLines(text)) {
    if (gone.count(line) == 0) kept += line + "\n";
  }
  ReplacementFile::RemoveAbandoned(path);
  ReplacementFile file;
  if (!file.Open(path) || !file.Write(kept.data(), kept.size()) || !file.Commit()) {
    error = path + ": " + file.Error();
    return false;
  }
  return true;
}

}  // namespace zev::records
