#pragma once
// What tests may change of where the settings are kept
// (gui/settings/profile_store.h); only tests include this.

#include <string>
#include <vector>

namespace zev {

// Keeps tests away from the user's own settings. A non-empty `root` takes
// the place of the settings' home: on POSIX the directory that holds
// <company>/<application>.ini (instead of $XDG_CONFIG_HOME), on Windows the
// key under HKEY_CURRENT_USER that holds <company>\<application> (instead
// of "Software"). An empty one restores the real place. On POSIX the
// machine's settings are then read from `machineRoots` (instead of
// $XDG_CONFIG_DIRS; none by default), the most important first; Windows
// has no machine-wide settings.
void SetProfileRootForTesting(const std::string& root, const std::vector<std::string>& machineRoots = {});

}  // namespace zev
