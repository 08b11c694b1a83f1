#pragma once
// zev5-sim's process: the pseudo-terminal, the event loop, signals, the
// state file and the transcript around one Protocol and one Device.

#include <string>

#include "sim/options.h"

namespace zev5sim {

// Runs until SIGTERM/SIGINT (or StartFirmware with --exit-on-start).
// Returns the process exit status; errors are reported on stderr.
int RunSimulator(const SimOptions& options);

}  // namespace zev5sim
