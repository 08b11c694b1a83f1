#include "firmware/maintenance_files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "text/ascii.h"
#include "text/utf8_path.h"

namespace zev {

namespace fs = std::filesystem;

namespace {

bool IsRegularFile(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec) && !ec;
}

// The names in `dir` that are regular files, sorted so that every caller sees
// the same order whatever the directory's own order is. A directory, a named
// pipe or a device that happens to carry a maintenance file's name is no
// maintenance file: counted, it would hide the real files beside it behind
// an image that can never be read.
std::vector<std::string> RegularFileNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : PathFromUtf8(dir), ec);
  if (ec) return names;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (IsRegularFile(*it)) names.push_back(Utf8FromPath(it->path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// `dir` and `name` with one separator between them. The directory keeps the
// separators it was given with: Windows takes '/' as well as '\\', and a
// path shown to the user reads as the one the user typed.
std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  const char last = dir.back();
  if (last == '/' || last == '\\') return dir + name;
  const std::string preferred = Utf8FromPath(fs::path("/").make_preferred());
  const bool slashesOnly = dir.find('\\') == std::string::npos;
  return dir + (slashesOnly ? std::string("/") : preferred) + name;
}

// Largest version among the names "<base>.ddd" in `names`.
VersionCode NewestAmong(const std::vector<std::string>& names, const std::string& base) {
  VersionCode newest = 0;
  for (const std::string& name : names) {
    if (name.size() != base.size() + 4) continue;
    if (!EqualsIgnoringAsciiCase(name.substr(0, base.size()), base)) continue;
    if (name[base.size()] != '.') continue;
    VersionCode value = 0;
    bool digits = true;
    for (size_t i = base.size() + 1; i < name.size(); ++i) {
      if (name[i] < '0' || name[i] > '9') {
        digits = false;
        break;
      }
      value = static_cast<VersionCode>(value * 10 + (name[i] - '0'));
    }
    if (digits) newest = std::max(newest, value);
  }
  return newest;
}

bool EndsWithSeparator(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// `dir` without the separators at its end ("/" stays "/").
std::string WithoutTrailingSeparators(std::string dir) {
  while (dir.size() > 1 && EndsWithSeparator(dir)) dir.pop_back();
  return dir;
}

}  // namespace

MaintenanceSearch MaintenanceSearchPath(const std::string& programDir, const std::string& xdgDataHome,
                                        const std::string& home, const std::string& machineDir) {
  // The user's own files come first, then the machine's: both are places
  // no package owns, so that removing or purging the package leaves them
  // alone. What a package put beside the program in share/, and what lies
  // next to the program (a build tree, an unpacked archive), come last.
  MaintenanceSearch search;
  // A relative XDG_DATA_HOME is not valid and is ignored, as the XDG rules say.
  std::string dataHome;
  if (!xdgDataHome.empty() && xdgDataHome[0] == '/') {
    dataHome = WithoutTrailingSeparators(xdgDataHome);
  } else if (!home.empty() && home[0] == '/') {
    dataHome = JoinPath(WithoutTrailingSeparators(home), ".local/share");
  }
  if (!dataHome.empty()) search.dirs.push_back(JoinPath(dataHome, "zevlink"));
  if (!machineDir.empty()) search.dirs.push_back(machineDir);
  const std::string program = WithoutTrailingSeparators(programDir);
  const size_t slash = program.find_last_of("/\\");
  const bool installed = slash != std::string::npos && program.substr(slash + 1) == "bin";
  search.fallback = installed && !search.dirs.empty() ? search.dirs.front() : programDir;
  if (installed) {
    const std::string prefix = program.substr(0, slash);
    search.dirs.push_back(JoinPath(prefix.empty() ? program.substr(0, 1) : prefix, "share/zevlink"));
  }
  search.dirs.push_back(programDir);
  return search;
}

namespace {

// The two kinds of maintenance file a directory may hold.
struct KindsHeld {
  bool firmware = false, logic = false;
};
KindsHeld KindsIn(const std::string& dir) {
  const std::vector<std::string> names = RegularFileNames(dir);
  return {NewestAmong(names, "ZVFWIMG5") > 0, NewestAmong(names, "ZVLOGIC0") > 0 || NewestAmong(names, "ZVLOGIC1") > 0};
}


}  // namespace

std::string ChooseMaintenanceDirectory(const MaintenanceSearch& search) {
  for (const std::string& dir : search.dirs) {
    if (dir.empty()) continue;
    const KindsHeld held = KindsIn(dir);
    if (held.firmware || held.logic) return dir;
  }
  return search.fallback;
}

std::string SplitMaintenanceFiles(const MaintenanceSearch& search) {
  for (size_t i = 0; i < search.dirs.size(); ++i) {
    const std::string& chosen = search.dirs[i];
    if (chosen.empty()) continue;
    const KindsHeld held = KindsIn(chosen);
    if (!held.firmware && !held.logic) continue;
    if (held.firmware && held.logic) return "";
    for (size_t j = i + 1; j < search.dirs.size(); ++j) {
      const std::string& later = search.dirs[j];
      if (later.empty() || later == chosen) continue;
      const KindsHeld other = KindsIn(later);
      if (held.firmware ? !other.logic : !other.firmware) continue;
      const char* const firmware = "firmware images (ZVFWIMG5.nnn)";
      const char* const logic = "logic files (ZVLOGIC0.nnn)";
      return chosen + " holds " + (held.firmware ? firmware : logic) + " but no " + (held.firmware ? logic : firmware) +
             ", while " + later + " holds " + (held.firmware ? logic : firmware) +
             ": an update would take one from each folder. Put them into one folder, or name the folder to use "
             "($ZEVLINK_FILES, or zevlink-cli --files)";
    }
    return "";
  }
  return "";
}

MaintenanceFiles FindMaintenanceFiles(const std::string& named) {
  MaintenanceFiles files;
  const std::string fromEnvironment = named.empty() ? FilesDirectoryFromEnvironment() : std::string();
  if (!named.empty() || !fromEnvironment.empty()) {
    files.directory = !named.empty() ? named : fromEnvironment;
    files.searched = {files.directory};
  } else {
    const MaintenanceSearch search = DefaultMaintenanceSearch();
    files.directory = ChooseMaintenanceDirectory(search);
    for (const std::string& dir : search.dirs) {
      if (!dir.empty()) files.searched.push_back(dir);
    }
    files.split = SplitMaintenanceFiles(search);
  }
  files.newestFirmware = files.Newest("ZVFWIMG5");
  files.newestLogic = files.Newest("ZVLOGIC0");
  return files;
}

std::string MaintenanceFilePath(const std::string& dir, const std::string& base, VersionCode v) {
  if (v == 0 || v > 255) return "";
  const std::string wanted = base + "." + VersionDigits(v);
  std::string found = wanted;
  bool exact = false;
  bool any = false;
  for (const std::string& name : RegularFileNames(dir)) {
    if (name == wanted) {
      exact = true;
      break;
    }
    if (!any && EqualsIgnoringAsciiCase(name, wanted)) {
      found = name;
      any = true;
    }
  }
  if (exact) found = wanted;
  return JoinPath(dir, found);
}

VersionCode FindNewestVersion(const std::string& directory, const std::string& base) {
  return NewestAmong(RegularFileNames(directory), base);
}

}  // namespace zev
