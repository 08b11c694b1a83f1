#include "link/port_holders.h"
#include "link/port_holders_testing.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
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
  // Only the end-to-end tests set it, so that the programs they run neither
  // leave nor meet lock files in the system's directory.
  if (const char* env = std::getenv("ZEVLINK_LOCK_DIR"); env != nullptr && *env != '\0') return env;
  return IsDirectory("/var/lock") ? "/var/lock" : "/run/lock";
}

// The lock files this process holds now: a lock file naming our own process
// id is ours only if it is one of these, and stale otherwise (an earlier
// process with the same id, as after a restart in a container).
std::mutex g_ownLocksMutex;
std::set<std::string> g_ownLocks;

bool IsOwnLock(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_ownLocksMutex);
  return g_ownLocks.count(path) != 0;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A lock file is a few bytes; anything that is not a small regular file
// (a FIFO would block the open, a huge file is not a lock) counts as stale.
bool ReadSmallFile(const std::string& path, std::string& content) {
  // O_NOFOLLOW: a link at the lock's name would have us open whatever it
  // points at; it is no lock file of anybody's.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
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

// The live process a lock file names, this one included when the lock is
// one it holds; 0 for a stale lock.
pid_t LiveHolder(const std::string& lockPath) {
  if (IsOwnLock(lockPath)) return ::getpid();
  return LiveOtherHolder(lockPath);
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Creates the lock file with our process id: 1 made, 0 something is at its
// name already, -1 it cannot be made here.
int CreateLockFile(const std::string& path) {
  // O_EXCL never follows a link at the name, not even a dangling one;
  // O_NOFOLLOW says so once more.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  char content[16];
  int length = std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(::getpid()));
  // Readable by all whatever the umask: another program must read the id to
  // know the lock is live.
  bool written = length > 0 && ::fchmod(fd, 0644) == 0 && WriteAll(fd, content, static_cast<size_t>(length));
  if (::close(fd) != 0) written = false;
  if (!written) {
    // Half a lock (a full disk) would only be taken for a stale one.
    ::unlink(path.c_str());
    return -1;
  }
  return 1;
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

UucpLock::Outcome UucpLock::Take(const std::string& devicePath) {
  Release();
  m_holder = 0;
  // The device behind a link is what terminal programs lock.
  std::string name = BaseName(devicePath);
  if (char* real = ::realpath(devicePath.c_str(), nullptr)) {
    name = BaseName(real);
    std::free(real);
  }
  if (name.empty()) return Outcome::kWithout;
  const std::string path = LockDirectory() + "/LCK.." + name;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int made = CreateLockFile(path);
    if (made < 0) return Outcome::kWithout;  // no lock directory we may write
    if (made > 0) {
      m_path = path;
      std::lock_guard<std::mutex> hold(g_ownLocksMutex);
      g_ownLocks.insert(path);
      return Outcome::kTaken;
    }
    if (pid_t holder = LiveHolder(path)) {
      m_holder = holder;
      return Outcome::kHeld;
    }
    // Stale: its program has ended. Removing it cannot harm anybody; a
    // lock we may not remove (another user's, in a sticky directory) holds
    // back nobody either.
    if (attempt == 0 && ::unlink(path.c_str()) != 0 && errno != ENOENT) return Outcome::kWithout;
  }
  return Outcome::kWithout;
}

void UucpLock::Release() {
  if (m_path.empty()) return;
  // Only while it still names us: a child forked since then does not take
  // its parent's lock away on its way out.
  std::string content;
  if (ReadSmallFile(m_path, content) && ParseUucpLockPid(content) == ::getpid()) ::unlink(m_path.c_str());
  {
    std::lock_guard<std::mutex> hold(g_ownLocksMutex);
    g_ownLocks.erase(m_path);
  }
  m_path.clear();
}

std::string ProcessName(pid_t pid) {
  if (pid <= 0) return {};
  std::string content;
  if (!ReadSmallFile("/proc/" + std::to_string(pid) + "/comm", content)) return {};
  std::string name;
  for (char c : content) {
    if (c == '\n') break;
    // The name is whatever the program chose; only plain characters reach a message.
    name += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return name;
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
