#pragma once
// "report FILE...": a production line's figures from record files, for a
// time range and grouped by day, station, port or firmware version: boxes
// served, first-pass yield, failures by step and code, median time per box.
// The figures are computed from parsed runs alone (ComputeReport), so that
// records read from anywhere else give the same figures.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_io.h"
#include "cli/cli_options.h"
#include "cli/json.h"

namespace zev::cli {

enum class ReportGrouping { kDay, kStation, kPort, kFirmware };

// What a report reads of one record.
struct ReportRun {
  // The box's serial number (before, else after); "" when the run never read one.
  std::string serial;
  // Seconds since 1970-01-01T00:00:00Z.
  int64_t started = 0;
  std::optional<int64_t> finished;
  // The exit status; nullopt when the record has none (counted as failed).
  std::optional<int64_t> exit;
  bool stopped = false;
  // The station's host name, the port and the run's files.firmware.version;
  // "" where the record has none.
  std::string host, port, firmware;
  // The first command that failed: its name, its step ("" when it names
  // none) and its code.
  std::string failedCommand, failedStep;
  std::optional<int64_t> failedCode;
};

// The run a record describes; nullopt when its `started` is no time.
std::optional<ReportRun> ReportRunOf(const JsonValue& record);

struct ReportQuery {
  // Runs whose start is at or after `from` and before `until` (seconds
  // since the epoch); unset: no bound.
  std::optional<int64_t> from, until;
  ReportGrouping by = ReportGrouping::kDay;
  // The day ("2026-01-02") of a time; unset: the UTC day.
  std::function<std::string(int64_t)> dayOf;
};

struct FailureCount {
  std::string command, step;
  std::optional<int64_t> code;
  int count = 0;
};

struct ReportGroup {
  // The day, host, port or firmware version; "" for runs that have none.
  std::string key;
  int boxes = 0, runs = 0, passed = 0, failed = 0, stopped = 0;
  // First pass: boxes whose earliest run in the range falls in this group
  // and passed, of those whose earliest run was not stopped.
  int firstPassPassed = 0, firstPassBoxes = 0;
  // Twice the median of finished - started over the passed runs (twice,
  // so that the mean of two middle values stays a whole number); nullopt
  // when no run passed.
  std::optional<int64_t> twiceMedianSeconds;
  // Failed runs by the command, step and code that failed, most first.
  std::vector<FailureCount> failures;
};

struct ReportFigures {
  std::vector<ReportGroup> groups;  // by key
  ReportGroup all;                  // every run in the range, key ""
};

// The figures of the runs of `runs` that `query` takes; `runs` in the order
// they were read (of two earliest runs of a box in one second, the one read
// first is the first pass).
ReportFigures ComputeReport(const std::vector<ReportRun>& runs, const ReportQuery& query);

// Seconds since the epoch for an ISO 8601 date ("2026-01-02") or date-time
// ("2026-01-02T10:00", "2026-01-02T10:00:30", a space for the T, a "Z" or
// "+01:00" after it) in UTC, or in the machine's zone with `local` when it
// names no zone. `dateOnly` says whether it was a date.
struct ReportTime {
  int64_t seconds = 0;
  bool dateOnly = false;
};
std::optional<ReportTime> ParseReportTime(const std::string& text, bool local);

// Why `text` cannot be given to `option` (--from, --to); "" when it can.
std::string ReportTimeError(const std::string& option, const std::string& text);
// Why `text` cannot be given to --by; "" when it can.
std::string ReportGroupingError(const std::string& text);
// Why --from and --to make no range; "" when they do.
std::string ReportRangeError(const std::optional<std::string>& from, const std::optional<std::string>& to, bool local);

// The UTC day of a time, and the machine's local day of it.
std::string UtcDay(int64_t seconds);
std::string LocalDay(int64_t seconds);

// The figures as a table, as JSON, as CSV (RFC 4180: CR LF, fields with a
// comma, quote or line break quoted, quotes doubled).
std::string ReportTable(const ReportFigures& figures, ReportGrouping by);
JsonValue ReportJson(const ReportFigures& figures, ReportGrouping by, const std::optional<std::string>& from,
                     const std::optional<std::string>& to, bool local);
std::string ReportCsv(const ReportFigures& figures, ReportGrouping by);
// One CSV field as RFC 4180 quotes it.
std::string CsvField(const std::string& text);

// Runs the report the options ask for; the exit status: 0 when it was
// printed, 2 for a range that is none, 4 when a file cannot be read.
int RunReport(const CliOptions& options, CliIo& io);

}  // namespace zev::cli
