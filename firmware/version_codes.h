#pragma once
// The three forms of a version number, and the maintenance files that carry
// one version each: "<base>.<three digits>" in the program's directory.

#include <cstdint>
#include <string>

namespace zev {

// 1 to 255 are versions; 0 is "none or not read". Numbers above 255 (a file
// named .300, say) are treated like 0 by every form below.
using VersionCode = uint16_t;

// "0.05", "1.23", "2.55"; "unknown" for 0 and above 255.
std::string VersionText(VersionCode v);
// "005", "123"; "000" for 0 and above 255.
std::string VersionDigits(VersionCode v);

// Directory of the running executable (no trailing separator), or "" when it
// cannot be found out.
std::string ProgramDirectory();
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
