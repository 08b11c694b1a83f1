#pragma once
// What zevlink-cli says about the settings file that the window takes in
// silence: values it cannot use, and why a save did not happen.

#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/list_ports.h"
#include "gui/settings/profile_store.h"

namespace zev::cli {

// One line per stored value that start-up or the dialog will refuse, each
// naming the file, the section and the key, and what is done instead.
// Values the command line overrides for this run are not looked at. A
// store that cannot be read at all gives one line that says why.
std::vector<std::string> RefusedSettings(ProfileStore& store, const CliOptions& options);

// The entries of a [Ports] section that neither the window nor --port
// will use: a name that is not a COM name (COM1..COM256), an entry that
// names no device.
std::vector<RefusedPortEntry> RefusedPortEntries(const std::vector<std::pair<std::string, std::string>>& section);

// Why the last write to `store` failed, in words: on POSIX what stops the
// settings file from being replaced ("Permission denied", "it is a
// directory"), on Windows the registry key or value and the registry's own
// cause; a general text when nothing shows it.
std::string WhySettingsCannotBeWritten(const ProfileStore& store);

}  // namespace zev::cli
