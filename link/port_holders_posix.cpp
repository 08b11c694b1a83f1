#include "link/port_holders.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace zev {

namespace {

std::string g_lockDirectoryForTesting;

// No system hands out process ids above 2^22; four bytes of text read as a
// number land far above it.
constexpr int32_t kLargestPid = 1 << 22;

bool IsDirectory(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string LockDirectory() {
  if (!g_lockDirectoryForTesting.empty()) return g_lockDirectoryForTesting;
  return IsDirectory("/var/lock") ? "/var/lock" : "/run/lock";
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A lock file is a few bytes; anything that is not a small regular file
// (a FIFO would block the open, a huge file is not a lock) counts as stale.
bool ReadSmallFile(const std::string& path, std::string& content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st{};
  char buf[64];
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(sizeof buf)) {
    do {
      n = ::read(fd, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
  }
  ::close(fd);
  if (n < 0) return false;
  content.assign(buf, static_cast<size_t>(n));
  return true;
}

bool IsAlive(pid_t pid) {
  // EPERM: the process exists but belongs to someone else.
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

pid_t LiveOtherHolder(const std::string& lockPath) {
  std::string content;
  if (!ReadSmallFile(lockPath, content)) return 0;
  pid_t pid = ParseUucpLockPid(content);
  if (pid <= 0 || pid == ::getpid() || !IsAlive(pid)) return 0;
  return pid;
}

}  // namespace

void SetUucpLockDirectoryForTesting(const std::string& directory) { g_lockDirectoryForTesting = directory; }

pid_t ParseUucpLockPid(const std::string& content) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  size_t i = 0;
  while (i < content.size() && isBlank(content[i])) ++i;
  size_t digitsStart = i;
  long long value = 0;
  while (i < content.size() && content[i] >= '0' && content[i] <= '9') {
    if (value <= INT_MAX) value = value * 10 + (content[i] - '0');
    ++i;
  }
  size_t digits = i - digitsStart;
  while (i < content.size() && isBlank(content[i])) ++i;
  if (digits > 0 && i == content.size()) return value > 0 && value <= INT_MAX ? static_cast<pid_t>(value) : 0;
  // Text takes precedence: "123\n" is four bytes too.
  if (content.size() == 4) {
    int32_t binary = 0;
    std::memcpy(&binary, content.data(), sizeof binary);
    return binary > 0 && binary <= kLargestPid ? static_cast<pid_t>(binary) : 0;
  }
  return 0;
}

pid_t UucpLockHolder(const std::string& devicePath) {
  const std::string directory = LockDirectory();
  std::string names[2] = {BaseName(devicePath), {}};
  if (char* real = ::realpath(devicePath.c_str(), nullptr)) {
    names[1] = BaseName(real);
    std::free(real);
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (pid_t pid = LiveOtherHolder(directory + "/LCK.." + name)) return pid;
  }
  return 0;
}

pid_t FlockHolder(dev_t device, ino_t inode) {
  // Lines look like "3: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF"; a
  // process waiting for the lock shows as "3: -> FLOCK ...".
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    std::istringstream in(line);
    std::string id, kind, mode, access, where;
    long long pid = 0;
    if (!(in >> id >> kind) || kind != "FLOCK") continue;
    if (!(in >> mode >> access >> pid >> where)) continue;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long long number = 0;
    char tail = 0;
    // The device numbers are hexadecimal, the inode number decimal.
    if (std::sscanf(where.c_str(), "%x:%x:%llu%c", &devMajor, &devMinor, &number, &tail) != 3) continue;
    if (devMajor == major(device) && devMinor == minor(device) && number == static_cast<unsigned long long>(inode) && pid > 0 &&
        pid <= INT_MAX) {
      return static_cast<pid_t>(pid);
    }
  }
  return 0;
}

}  // namespace zev
