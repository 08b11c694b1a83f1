// Settings in an INI file: $XDG_CONFIG_HOME/<company>/<application>.ini,
// or ~/.config when XDG_CONFIG_HOME is not set. Every change rewrites the
// whole file through a temporary file and a rename, so a crash or a full
// disk leaves either the old file or the new one, never half of one; a batch
// of values is one such change.

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "files/regular_file.h"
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
// Only a regular file is read, so a named pipe in its place cannot hold the
// program up.
ReadState ReadWholeFile(const std::string& path, std::string& content, std::string& why) {
  why.clear();
  RegularFile file;
  if (!file.Open(path)) {
    switch (file.OpenRefusal()) {
      case RegularFile::Refusal::kMissing: return ReadState::kMissing;
      case RegularFile::Refusal::kDirectory: why = path + " is a directory"; break;
      case RegularFile::Refusal::kNotRegular: why = path + " is not a regular file"; break;
      default: why = "cannot read " + path + ": " + file.Error(); break;
    }
    return ReadState::kUnusable;
  }
  content.clear();
  char buf[8192];
  while (true) {
    const int64_t n = file.Read(buf, sizeof buf);
    if (n < 0) {
      why = "cannot read " + path + ": " + file.Error();
      return ReadState::kUnusable;
    }
    if (content.size() + static_cast<size_t>(n) > kMaxFileSize) {
      why = path + " is larger than " + std::to_string(kMaxFileSize >> 20) +
            " MiB, too large to be a settings file: it is neither read nor rewritten";
      return ReadState::kUnusable;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return ReadState::kRead;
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
    ReplacementFile::RemoveAbandoned(target);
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
