// Settings in an INI file: $XDG_CONFIG_HOME/<company>/<application>.ini,
// or ~/.config when XDG_CONFIG_HOME is not set. Every change rewrites the
// whole file through a temporary file and a rename, so a crash or a full
// disk leaves either the old file or the new one, never half of one; a batch
// of values is one such change.

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string_view>

#include "files/replacement_file.h"
#include "gui/settings/ini_text.h"
#include "gui/settings/profile_store.h"
#include "gui/settings/profile_store_testing.h"

namespace zev {

namespace {

// A settings file this large is not ours; leave it alone rather than
// rewrite a part of it.
constexpr size_t kMaxFileSize = 4u << 20;

enum class ReadState { kMissing, kRead, kUnusable };

std::string ErrnoText() { return std::strerror(errno); }

// `why` names the file and what makes it unusable; a settings file that is
// missing (or whose directory is) is no failure: there are no values yet.
ReadState ReadWholeFile(const std::string& path, std::string& content, std::string& why) {
  why.clear();
  // O_NONBLOCK: a named pipe in the settings file's place must not hold the
  // program up before the type check below refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return ReadState::kMissing;
    why = "cannot read " + path + ": " + ErrnoText();
    return ReadState::kUnusable;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = path + (S_ISDIR(st.st_mode) ? " is a directory" : " is not a regular file");
    ::close(fd);
    return ReadState::kUnusable;
  }
  content.clear();
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read " + path + ": " + ErrnoText();
      ::close(fd);
      return ReadState::kUnusable;
    }
    if (content.size() + static_cast<size_t>(n) > kMaxFileSize) {
      why = path + " is larger than " + std::to_string(kMaxFileSize >> 20) +
            " MiB, too large to be a settings file: it is neither read nor rewritten";
      ::close(fd);
      return ReadState::kUnusable;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadState::kRead;
}

// A writer's temporary file (a ReplacementFile's) is
// "<settings file>.tmp-<pid>-XXXXXX" beside the settings file: the pid tells
// a later writer whether the file was orphaned by a writer that was killed
// before its rename.
constexpr std::string_view kTempMarker = ".tmp-";
constexpr size_t kTempRandomChars = 6;  // what mkstemp puts for "XXXXXX"
// A temporary file this old is an orphan even when a process of its pid is
// alive: pids are reused. No write takes anywhere near this long, and a
// writer that did would only see its own rename fail.
constexpr time_t kOrphanAgeSeconds = 6 * 60 * 60;

// The writer's pid when `name` is exactly one of our temporary names for
// the settings file `base`; nothing else ever qualifies.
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

// Removes the temporary files of `base` in `dir` that no writer will rename
// any more: their writer is gone, or they are too old to be anyone's. Only
// a best effort: what cannot be removed now is tried again next time.
void RemoveOrphanedTempFiles(const std::string& dir, const std::string& base) {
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

// A rename is durable only once the directory holding it is on disk.
bool SyncDirectory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A directory we may write but not read cannot be synced; the rename is
  // done all the same.
  if (fd < 0) return true;
  // EINVAL: a file system that has no directory sync.
  bool ok = ::fsync(fd) == 0 || errno == EINVAL;
  ::close(fd);
  return ok;
}

class IniProfileStore : public ProfileStore {
 public:
  explicit IniProfileStore(std::string path) : m_path(std::move(path)) {}

  bool ReadInt(const std::string& section, const std::string& entry, int& value) override {
    std::string text;
    int parsed = 0;
    if (!ReadString(section, entry, text) || !ParseProfileInt(text, parsed)) return false;
    value = parsed;
    return true;
  }

  bool ReadString(const std::string& section, const std::string& entry, std::string& value) override {
    std::string content, why;
    if (ReadWholeFile(m_path, content, why) != ReadState::kRead) return false;
    return IniText(content).Get(section, entry, value);
  }

  bool WriteInt(const std::string& section, const std::string& entry, int value) override {
    return WriteValues(section, {{entry, value}});
  }

  bool WriteString(const std::string& section, const std::string& entry, const std::string& value) override {
    return WriteValues(section, {{entry, value}});
  }

  bool WriteValues(const std::string& section, const std::vector<ProfileValue>& values) override {
    m_writeFailure.clear();
    std::string target = TargetPath();
    std::string content;
    ReadState state = ReadWholeFile(target, content, m_writeFailure);
    if (state == ReadState::kUnusable) return false;
    IniText ini(state == ReadState::kRead ? content : std::string());
    for (const ProfileValue& v : values) {
      const int* number = std::get_if<int>(&v.value);
      if (!ini.Set(section, v.entry, number ? std::to_string(*number) : std::get<std::string>(v.value))) {
        m_writeFailure = "the value " + v.entry + " cannot be kept on one line of " + target;
        return false;
      }
    }
    return Replace(target, ini.Content());
  }

  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) override {
    std::string content, why;
    if (ReadWholeFile(m_path, content, why) != ReadState::kRead) return {};
    return IniText(content).Entries(section);
  }

  std::string Location() const override { return m_path; }

  std::string WriteFailure() const override { return m_writeFailure; }

  std::string ReadFailure() const override {
    std::string content, why;
    ReadWholeFile(m_path, content, why);
    return why;
  }

 private:
  // A settings file that is a symbolic link (dotfile managers do that) is
  // updated where it points, not replaced by a plain file.
  std::string TargetPath() const {
    std::error_code ec;
    if (std::filesystem::is_symlink(m_path, ec)) {
      auto resolved = std::filesystem::weakly_canonical(m_path, ec);
      if (!ec) return resolved.string();
    }
    return m_path;
  }

  // Until the rename the old file is untouched; a failure before it
  // removes the temporary file again. False after the rename only when the
  // directory could not be synced: the new values are visible then, but
  // might not survive a power loss.
  bool Replace(const std::string& target, const std::string& content) {
    const std::filesystem::path targetPath(target);
    std::string dir = targetPath.parent_path().string();
    if (dir.empty()) dir = ".";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      m_writeFailure = "cannot create " + dir + ": " + ec.message();
      return false;
    }
    RemoveOrphanedTempFiles(dir, targetPath.filename().string());
    ReplacementFile file;
    if (!file.Open(target) || !file.Write(content.data(), content.size()) || !file.Commit()) {
      m_writeFailure = file.Error();
      return false;
    }
    if (!SyncDirectory(dir)) {
      m_writeFailure = "cannot put " + dir + " on disk: " + ErrnoText();
      return false;
    }
    return true;
  }

  std::string m_path;
  std::string m_writeFailure;
};

std::string g_rootForTesting;

std::string ConfigBase() {
  if (!g_rootForTesting.empty()) return g_rootForTesting;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;  // relative values are to be ignored
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config";
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] != '\0') {
    return std::string(pw->pw_dir) + "/.config";
  }
  return {};
}

bool SafeName(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

void SetProfileRootForTesting(const std::string& root) { g_rootForTesting = root; }

std::unique_ptr<ProfileStore> OpenProfileStore(const std::string& registryKey, const std::string& appName) {
  std::string base = ConfigBase();
  if (base.empty() || appName.empty() || !SafeName(appName) || !SafeName(registryKey)) return nullptr;
  std::string dir = registryKey.empty() ? base : base + "/" + registryKey;
  return std::make_unique<IniProfileStore>(dir + "/" + appName + ".ini");
}

}  // namespace zev
