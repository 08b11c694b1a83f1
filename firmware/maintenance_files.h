#pragma once
// The maintenance files: "<base>.<three digits>", one version each, looked
// up in the program's directory or the one the user chose.

#include <string>

#include "firmware/version_codes.h"

namespace zev {

// Directory of the running executable (no trailing separator), or "" when it
// cannot be found out.
std::string ProgramDirectory();
// $ZEVLINK_FILES as UTF-8 ("" when unset); on Windows read in wide
// characters, so a folder outside the console's code page works.
std::string FilesDirectoryFromEnvironment();
// Where maintenance files are looked for: the directory given to
// SetMaintenanceDirectory, else $ZEVLINK_FILES, else ProgramDirectory().
std::string MaintenanceDirectory();
// The command line's choice of directory; "" goes back to the default.
void SetMaintenanceDirectory(const std::string& dir);

// Full path of "<base>.<digits of v>" in MaintenanceDirectory(), or "" when v
// is 0 or above 255. The name is matched regardless of letter case: when a
// file differing only in case is present, its path is returned, so opening
// the result opens the file that was found. With no such file the path is
// built from `base` as given.
std::string MaintenanceFilePath(const std::string& base, VersionCode v);

// Largest version among the regular files "<base>.ddd" (any letter case, d a
// decimal digit) in MaintenanceDirectory(); 0 when there is none. Can be
// above 255. Directories, pipes and devices with such a name do not count
// (a symbolic link counts when it leads to a regular file).
VersionCode FindNewestVersion(const std::string& base);

}  // namespace zev
