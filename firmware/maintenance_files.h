#pragma once
// The maintenance files: "<base>.<three digits>", one version each, looked
// up in the program's directory or the one the user chose.

#include <string>
#include <vector>

#include "loader/version_codes.h"

namespace zev {

// Directory of the running executable (no trailing separator), or "" when it
// cannot be found out.
std::string ProgramDirectory();
// $ZEVLINK_FILES as UTF-8 ("" when unset); on Windows read in wide
// characters, so a folder outside the console's code page works.
std::string FilesDirectoryFromEnvironment();

// The places a program looks in when no directory was named, in order, and
// the one it names when none of them holds a maintenance file.
struct MaintenanceSearch {
  std::vector<std::string> dirs;
  std::string fallback;
};
// The machine's own place for maintenance files on POSIX, made by its
// administrator; no package owns it.
inline constexpr const char* kMachineMaintenanceDirectory = "/var/lib/zevlink";
// For a program in `programDir`: the user's <dataHome>/zevlink (dataHome:
// `xdgDataHome` when it is an absolute path, else `home`/.local/share, else
// left out), then `machineDir`, then <prefix>/share/zevlink when the program
// lies in <prefix>/bin (what a package ships there), then `programDir`
// itself. The fallback, named when none holds a file, is where files are
// best put: for an installed program the user's directory (without one, the
// machine's), otherwise `programDir`.
MaintenanceSearch MaintenanceSearchPath(const std::string& programDir, const std::string& xdgDataHome,
                                        const std::string& home,
                                        const std::string& machineDir = kMachineMaintenanceDirectory);
// On Windows: %ProgramData%\zevlink, then the program's folder; the
// fallback is the first of them when the installer has made it.
MaintenanceSearch DefaultMaintenanceSearch();
// Windows: %ProgramData%\zevlink, "" when ProgramData is not set.
std::string SharedMaintenanceDirectory();
// The first directory of `search` that holds a regular file "<base>.ddd" for
// one of the maintenance files' base names (with a version above 0), else
// search.fallback.
std::string ChooseMaintenanceDirectory(const MaintenanceSearch& search);
// Why the directory the search chose cannot be used for an update: it holds
// only firmware images or only logic files while a later directory of the
// search holds the other kind, so that an update would take new firmware
// from one place and leave the logic old (or the other way round). Names
// both directories; "" when the chosen one holds both kinds, when no later
// one holds the missing kind, or for `search` not given: always "" when a
// directory was named, since nothing was searched then.
std::string SplitMaintenanceFiles(const MaintenanceSearch& search);

// Full path of "<base>.<digits of v>" in `directory`, or "" when v
// is 0 or above 255. The name is matched regardless of letter case: when a
// file differing only in case is present, its path is returned, so opening
// the result opens the file that was found. With no such file the path is
// built from `base` as given.
std::string MaintenanceFilePath(const std::string& directory, const std::string& base, VersionCode v);

// Largest version among the regular files "<base>.ddd" (any letter case, d a
// decimal digit) in `directory`; 0 when there is none. Can be
// above 255. Directories, pipes and devices with such a name do not count
// (a symbolic link counts when it leads to a regular file).
VersionCode FindNewestVersion(const std::string& directory, const std::string& base);

// The maintenance files a front end works from, looked up once: the
// procedures are handed this, and look nowhere else.
struct MaintenanceFiles {
  // Where the files are taken from: the directory named, else
  // $ZEVLINK_FILES, else the choice ChooseMaintenanceDirectory makes from
  // DefaultMaintenanceSearch().
  std::string directory;
  // Every directory looked in, in order: the one named alone, else every
  // directory of the search.
  std::vector<std::string> searched;
  // Why an update may not take its files from `directory` (see
  // SplitMaintenanceFiles); "" when it may, and always when one was named.
  std::string split;
  // The newest firmware image's and logic file's versions (ZVLOGIC0, the
  // logic files' common base), 0 when there is none.
  VersionCode newestFirmware = 0, newestLogic = 0;

  // The paths and versions in `directory`, as the free functions give them.
  std::string PathOf(const std::string& base, VersionCode v) const { return MaintenanceFilePath(directory, base, v); }
  VersionCode Newest(const std::string& base) const { return FindNewestVersion(directory, base); }
};

// The files in the directory `named` (the command line's choice), else in
// $ZEVLINK_FILES, else where the search finds them.
MaintenanceFiles FindMaintenanceFiles(const std::string& named = "");

}  // namespace zev
