#pragma once
// The program zevlink-cli: its command line parsed, and the run, the
// station, list-ports or the records' commands it asks for.

#include <string>
#include <vector>

#include "cli/cli_io.h"
#include "cli/cli_options.h"

namespace zev::cli {

// Runs the commands; the exit status. Settings, maintenance directory and
// port map are taken as start-up takes them.
int RunCommands(const CliOptions& options, CliIo& io);

// list-ports with the [Ports] mapping of the settings; the exit status.
int RunListPorts(CliIo& io);

// Parse, run, print: everything main() does. The exit status.
int CliMain(const std::vector<std::string>& args, CliIo& io);

}  // namespace zev::cli
