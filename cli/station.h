#pragma once
// A station: the commands on many boxes at once, one session per port on a
// thread of its own, each box with its own output, record and verdict;
// with --watch, box after box on every port until stopped.

#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/plan.h"

namespace zev::cli {

// Runs the station the options ask for; the exit status: 0 when every box
// passed, 130 when a box was stopped, the boxes' own status when all that
// failed agree on it, else 1; 2 when the ports or the plan are refused
// before any box is touched. `plan` (read and checked already) gives each
// box's Transmit its row; none without --plan.
int RunStation(const CliOptions& options, const Plan* plan, CliIo& io);

// Why these ports cannot be served at once ("COM5 and com5 are one port
// (/dev/ttyS4)"): two of them open one device, named alike or through the
// [Ports] map in force or a link to it; "" when each is a device of its own.
std::string SharedDeviceError(const std::vector<std::string>& ports);

// What stands under the summary: a warning for every group of boxes served
// (each serial number once, whatever its visits) whose serial numbers give
// one MAC address, naming each serial number's ports.
std::vector<std::string> StationSharedMacLines(const std::vector<std::pair<std::string, BoxRunSummary>>& boxes);

// One line of the live table.
struct StationRow {
  std::string port, serial, phase;
  int percent = -1;  // -1: none
  double seconds = 0;
  std::string result;
};

// The table's lines (a header, then one per row), each cut to `width`
// columns so that none wraps, and at most `height` lines (0: no limit; the
// rows that do not fit are counted on the last line), so that the table
// can be redrawn in place.
std::vector<std::string> StationTableLines(const std::vector<StationRow>& rows, size_t width, size_t height = 0);

// The summary's lines: one per box served, then the totals.
std::vector<std::string> StationSummaryLines(const std::vector<std::pair<std::string, BoxRunSummary>>& boxes);

// The exit status of a station whose boxes ended with `summaries`.
int StationExitCode(const std::vector<BoxRunSummary>& summaries);

// The line a second Ctrl-C writes for the whole station: what the boxes at
// work may hold, then, when the run keeps records, whose records the quit
// leaves unwritten (`owing`: their ports) and where they were to go. A list
// of ports too long for the note is given as their number.
std::string StationStopNote(const std::vector<std::string>& owing, const std::vector<std::string>& files,
                            bool standardOutput);

}  // namespace zev::cli
