#pragma once
// A station: the commands on many boxes at once, one session per port on a
// thread of its own, each box with its own output, record and verdict;
// with --watch, box after box on every port until stopped.

#include <optional>
#include <string>
#include <vector>

#include "cli/box_run.h"
#include "cli/cli_io.h"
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
std::string SharedDeviceError(const std::vector<std::string>& ports, const PortMap& map);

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
  // The failure's parts, for a result that must fit a narrow column: the
  // command that failed ("update"), its code, and what the box may hold now
  // ("firmware erased: run update again").
  std::string failedCommand;
  std::optional<int> code;
  std::string boxState;
};

// The table's lines (a header, one per row, then `footer`), each cut to
// `width` columns so that none wraps, and at most `height` lines (0: no
// limit; the rows that do not fit are counted on a line of their own, the
// footer is always shown), so that the table can be redrawn in place.
// Whatever the width, a row shows a port name that tells it from the
// others and its result with the result code whole.
std::vector<std::string> StationTableLines(const std::vector<StationRow>& rows, size_t width, size_t height = 0,
                                           const std::vector<std::string>& footer = {});

// Names for `ports` of at most `width` characters that still tell them
// apart: a name that fits is kept; a longer one is given by the part that
// differs from the other long names, usually the tail of its last path
// element ("..A50285BI-if00-port0" for a /dev/serial/by-id link).
std::vector<std::string> PortLabels(const std::vector<std::string>& ports, size_t width);

// A row's result in at most `width` characters, its result code whole.
std::string FitResult(const StationRow& row, size_t width);

// What a run did, in a few words: "already up to date" only when it found
// the box up to date and wrote nothing to it; "passed"; else its result.
std::string RunVerdict(const BoxRunSummary& s);

// The counts of a station's runs: a box served twice is one box, two runs.
struct StationTotals {
  size_t boxes = 0, runs = 0, passed = 0, failed = 0, stopped = 0, upToDate = 0;
};
StationTotals CountRuns(const std::vector<BoxRunSummary>& runs);

// The line a watch shows under its table while it runs: "since 09:00:01:
// 7 boxes, 8 runs: 6 passed, 2 failed; 5.2 boxes/hour".
std::string WatchTotalsLine(const StationTotals& totals, const std::string& since, double seconds);

// When a watch began and ended ("2026-12-14 09:00:01", local time).
struct WatchSession {
  std::string start, end;
};

// The summary's lines: one per box served, then the totals; for a watch
// (`session` given) the totals name the session's start and end and count
// boxes and runs apart.
std::vector<std::string> StationSummaryLines(const std::vector<std::pair<std::string, BoxRunSummary>>& boxes,
                                             const WatchSession* session = nullptr);

// The exit status of a station whose boxes ended with `summaries`.
int StationExitCode(const std::vector<BoxRunSummary>& summaries);

// The line a second Ctrl-C writes for the whole station: what the boxes at
// work may hold, then, when the run keeps records, whose records the quit
// leaves unwritten (`owing`: their ports) and where they were to go. A list
// of ports too long for the note is given as their number.
std::string StationStopNote(const std::vector<std::string>& owing, const std::vector<std::string>& files,
                            bool standardOutput);

}  // namespace zev::cli
