#pragma once
// What tests may change of where a run of zevlink-cli talks to its box
// (cli/cli_program.h); only tests include this.

#include <string>
#include <vector>

#include "cli/cli_program.h"
#include "link/serial_channel.h"

namespace zev::cli {

// CliMain with the run's session on `channel` (an in-memory box) in place
// of the system's serial ports. A station run (several ports) still opens
// the system's ports.
int CliMainOnChannel(SerialChannel& channel, const std::vector<std::string>& args, CliIo& io);

}  // namespace zev::cli
