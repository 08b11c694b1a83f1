#pragma once
// What zevlink-cli says about the settings file that the window takes in
// silence: values it cannot use, and why a save did not happen.

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "gui/settings/profile_store.h"

namespace zev::cli {

// One line per stored value that start-up or the dialog will refuse, each
// naming the file, the section and the key, and what is done instead.
// Values the command line overrides for this run are not looked at.
std::vector<std::string> RefusedSettings(ProfileStore& store, const CliOptions& options);

// Why the settings file `path` cannot be written, in words ("Permission
// denied", "it is a directory"); a general text when nothing shows it.
std::string WhySettingsCannotBeWritten(const std::string& path);

}  // namespace zev::cli
