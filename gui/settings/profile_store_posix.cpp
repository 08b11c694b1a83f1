// Settings in an INI file: $XDG_CONFIG_HOME/<company>/<application>.ini,
// or ~/.config when XDG_CONFIG_HOME is not set. Every change rewrites the
// whole file through a temporary file and a rename, so a crash or a full
// disk leaves either the old file or the new one, never half of one; a batch
// of values is one such change.
//
// Beneath the user's file lie the machine's: the same name in each folder
// of $XDG_CONFIG_DIRS (/etc/xdg when unset), the first the most important.
// A key of a more important file hides that key of the others (a [Ports]
// entry per COM name); they are read only, and a write never copies their
// values into the user's file.

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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

bool SameKey(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

class IniProfileStore : public ProfileStore {
 public:
  IniProfileStore(std::string path, std::vector<std::string> machinePaths)
      : m_path(std::move(path)), m_machinePaths(std::move(machinePaths)) {}

  bool ReadInt(const std::string& section, const std::string& entry, int& value) override {
    std::string text;
    int parsed = 0;
    if (!ReadString(section, entry, text) || !ParseProfileInt(text, parsed)) return false;
    value = parsed;
    return true;
  }

  bool ReadString(const std::string& section, const std::string& entry, std::string& value) override {
    for (const IniText& file : Layers()) {
      if (file.Get(section, entry, value)) return true;
    }
    return false;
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
    const std::vector<IniText> machine = MachineLayers();
    bool changed = false;
    for (const ProfileValue& v : values) {
      const int* number = std::get_if<int>(&v.value);
      const std::string text = number ? std::to_string(*number) : std::get<std::string>(v.value);
      // A value the machine gives already stays the machine's: copied into
      // the user's file it would hide the administrator's later changes.
      std::string own;
      if (!ini.Get(section, v.entry, own) && MachineHolds(machine, section, v.entry, v.value)) continue;
      if (!ini.Set(section, v.entry, text)) {
        m_writeFailure = "the value " + v.entry + " cannot be kept on one line of " + target;
        return false;
      }
      changed = true;
    }
    return !changed || Replace(target, ini.Content());
  }

  // The least important file's entries first: a key of a more important
  // file takes the place of every entry of that key before it, so the
  // user's own come last. Entries of one file stay as that file has them.
  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) override {
    std::vector<std::pair<std::string, std::string>> merged;
    const std::vector<IniText> layers = Layers();
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
      const auto entries = layer->Entries(section);
      merged.erase(std::remove_if(merged.begin(), merged.end(),
                                  [&](const auto& kept) {
                                    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
                                      return SameKey(e.first, kept.first);
                                    });
                                  }),
                   merged.end());
      merged.insert(merged.end(), entries.begin(), entries.end());
    }
    return merged;
  }

  std::string Location() const override { return m_path; }

  std::string SourceOf(const std::string& section, const std::string& entry) override {
    std::string value, content, why;
    if (ReadWholeFile(m_path, content, why) == ReadState::kRead && IniText(content).Get(section, entry, value)) {
      return m_path;
    }
    for (const std::string& path : m_machinePaths) {
      if (ReadWholeFile(path, content, why) == ReadState::kRead && IniText(content).Get(section, entry, value)) {
        return path;
      }
    }
    return m_path;
  }

  std::string WriteFailure() const override { return m_writeFailure; }

  // The user's file first: it is the one a write would fail on.
  std::string ReadFailure() const override {
    std::string content, why;
    ReadWholeFile(m_path, content, why);
    for (size_t i = 0; why.empty() && i < m_machinePaths.size(); ++i) ReadWholeFile(m_machinePaths[i], content, why);
    return why;
  }

 private:
  // Every file's text, the most important first: the user's, then the
  // machine's. A file that is missing or cannot be used holds nothing.
  std::vector<IniText> Layers() const {
    std::vector<IniText> layers;
    std::string content, why;
    if (ReadWholeFile(m_path, content, why) == ReadState::kRead) layers.emplace_back(content);
    for (IniText& machine : MachineLayers()) layers.push_back(std::move(machine));
    return layers;
  }

  std::vector<IniText> MachineLayers() const {
    std::vector<IniText> layers;
    std::string content, why;
    for (const std::string& path : m_machinePaths) {
      if (ReadWholeFile(path, content, why) == ReadState::kRead) layers.emplace_back(content);
    }
    return layers;
  }

  // Whether the machine's files give `entry` the value `value` already (a
  // number by its value: " 4" holds 4).
  static bool MachineHolds(const std::vector<IniText>& machine, const std::string& section, const std::string& entry,
                           const std::variant<int, std::string>& value) {
    for (const IniText& file : machine) {
      std::string text;
      if (!file.Get(section, entry, text)) continue;
      int parsed = 0;
      if (const int* number = std::get_if<int>(&value)) return ParseProfileInt(text, parsed) && parsed == *number;
      return text == std::get<std::string>(value);
    }
    return false;
  }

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
  // The machine's files, the most important first.
  std::vector<std::string> m_machinePaths;
  std::string m_writeFailure;
};

std::string g_rootForTesting;
std::vector<std::string> g_machineRootsForTesting;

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

// $XDG_CONFIG_DIRS, the most important first; relative entries are to be
// ignored, and without any absolute one the default is /etc/xdg.
std::vector<std::string> MachineConfigDirs() {
  std::vector<std::string> dirs;
  const char* xdg = std::getenv("XDG_CONFIG_DIRS");
  const std::string list = xdg != nullptr ? xdg : "";
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string dir = list.substr(start, end - start);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty() && dir[0] == '/' && std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    start = end + 1;
  }
  if (dirs.empty()) dirs.push_back("/etc/xdg");
  return dirs;
}

bool SafeName(const std::string& name) {
  return name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

void SetProfileRootForTesting(const std::string& root, const std::vector<std::string>& machineRoots) {
  g_rootForTesting = root;
  g_machineRootsForTesting = machineRoots;
}

std::unique_ptr<ProfileStore> OpenProfileStore(const std::string& registryKey, const std::string& appName) {
  std::string base = ConfigBase();
  if (base.empty() || appName.empty() || !SafeName(appName) || !SafeName(registryKey)) return nullptr;
  const std::string name = (registryKey.empty() ? "" : registryKey + "/") + appName + ".ini";
  const std::string path = base + "/" + name;
  std::vector<std::string> machine;
  for (const std::string& dir : g_rootForTesting.empty() ? MachineConfigDirs() : g_machineRootsForTesting) {
    // A user whose own folder is one of the machine's (root with
    // XDG_CONFIG_HOME=/etc/xdg) has one file, not two.
    if (dir + "/" + name != path) machine.push_back(dir + "/" + name);
  }
  return std::make_unique<IniProfileStore>(path, std::move(machine));
}

}  // namespace zev
