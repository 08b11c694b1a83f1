// Settings in an INI file: $XDG_CONFIG_HOME/<company>/<application>.ini,
// or ~/.config when XDG_CONFIG_HOME is not set. Every change rewrites the
// whole file through a temporary file and a rename, so a crash or a full
// disk leaves either the old file or the new one, never half of one.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gui/ini_text.h"
#include "gui/profile_store.h"

namespace zev {

namespace {

// A settings file this large is not ours; leave it alone rather than
// rewrite a part of it.
constexpr size_t kMaxFileSize = 4u << 20;

// kMissing lets a write start from empty text, while kUnusable makes reads and writes fail without
// touching the file.
enum class ReadState { kMissing, kRead, kUnusable };

// A path that exists but is not a regular file, such as a directory, is unusable. So is a read
// error or content past kMaxFileSize (4 MiB, 4194304 bytes). A read interrupted by a signal is
// retried.
ReadState ReadWholeFile(const std::string& path, std::string& content) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadState::kMissing : ReadState::kUnusable;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadState::kUnusable;
  }
  content.clear();
  char buf[8192];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size is checked before appending, so the buffer never grows past the limit.
    if (n < 0 || content.size() + static_cast<size_t>(n) > kMaxFileSize) {
      ::close(fd);
      return ReadState::kUnusable;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadState::kRead;
}

// Loops over partial writes; a write of zero bytes counts as failure so the loop cannot spin.
bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

class IniProfileStore : public ProfileStore {
 public:
  explicit IniProfileStore(std::string path) : m_path(std::move(path)) {}

  bool ReadInt(const std::string& section, const std::string& entry, int& value) override {
    std::string text;
    int parsed = 0;
    // value is only assigned on success, so a missing entry or an unparsable number leaves the
    // caller's value as it was.
    if (!ReadString(section, entry, text) || !ParseProfileInt(text, parsed)) return false;
    value = parsed;
    return true;
  }

  bool ReadString(const std::string& section, const std::string& entry, std::string& value) override {
    std::string content;
    // Each read opens the file afresh; nothing is cached, so changes made outside show at once.
    if (ReadWholeFile(m_path, content) != ReadState::kRead) return false;
    return IniText(content).Get(section, entry, value);
  }

  bool WriteInt(const std::string& section, const std::string& entry, int value) override {
    return WriteString(section, entry, std::to_string(value));
  }

  bool WriteString(const std::string& section, const std::string& entry, const std::string& value) override {
    // Reads and writes through the link's target, so the settings already there are kept and the
    // link stays a link.
    std::string target = TargetPath();
    std::string content;
    ReadState state = ReadWholeFile(target, content);
    if (state == ReadState::kUnusable) return false;
    // A missing file starts as empty text, so the first write creates a file holding just this
    // entry.
    IniText ini(state == ReadState::kRead ? content : std::string());
    if (!ini.Set(section, entry, value)) return false;
    return Replace(target, ini.Content());
  }

  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) override {
    std::string content;
    if (ReadWholeFile(m_path, content) != ReadState::kRead) return {};
    return IniText(content).Entries(section);
  }

  std::string Location() const override { return m_path; }

 private:
  // A settings file that is a symbolic link (dotfile managers do that) is
  // updated where it points, not replaced by a plain file.
  std::string TargetPath() const {
    std::error_code ec;
    // Any filesystem error falls back to m_path itself.
    if (std::filesystem::is_symlink(m_path, ec)) {
      auto resolved = std::filesystem::weakly_canonical(m_path, ec);
      if (!ec) return resolved.string();
    }
    return m_path;
  }

  static bool Replace(const std::string& target, const std::string& content) {
    std::filesystem::path dir = std::filesystem::path(target).parent_path();
    std::error_code ec;
    // Errors are ignored here; a directory that cannot be made shows up as mkstemp failing.
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);
    // The temporary file sits beside the target, on the same filesystem, so rename replaces the
    // target in one step.
    std::string tmpl = target + ".XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) return false;
    struct stat st {};
    // Copies the old file's permission bits, else 0644, over mkstemp's owner-only mode.
    mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    // fsync comes before rename, so the name never points at data not yet on disk.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
    // close is checked as well, since it can report a failed write; the descriptor is closed
    // whatever happened before.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmpl.c_str(), target.c_str()) == 0) return true;
    ::unlink(tmpl.c_str());
    return false;
  }

  std::string m_path;
};

// Tries an absolute XDG_CONFIG_HOME first, then $HOME/.config, then the passwd home directory; an
// empty result makes OpenProfileStore return nullptr.
std::string ConfigBase() {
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
  // Rejects names that would leave or climb the directory. An empty name passes, which lets an
  // empty registry key mean the base directory itself.
  return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::unique_ptr<ProfileStore> OpenProfileStore(const std::string& registryKey, const std::string& appName) {
  std::string base = ConfigBase();
  // Example: base /h/.config, key K and app a give /h/.config/K/a.ini; the directories are only
  // made on the first write.
  if (base.empty() || appName.empty() || !SafeName(appName) || !SafeName(registryKey)) return nullptr;
  std::string dir = registryKey.empty() ? base : base + "/" + registryKey;
  return std::make_unique<IniProfileStore>(dir + "/" + appName + ".ini");
}

}  // namespace zev
