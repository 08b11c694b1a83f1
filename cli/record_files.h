#pragma once
// The files a run's JSON record goes to, looked at before any box is
// touched, and named when the process has to quit without writing them.

#include <cstddef>
#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace zev::cli {

// Why the record files the options name could not be written as things are
// now, one line per file (without the program's name in front); empty when
// they can. A run that could not keep its record is better refused before
// it changes a box than told so after.
std::vector<std::string> RecordFileRefusals(const CliOptions& options);

// The files a run's record still goes to: --record's, then --record-append's.
std::vector<std::string> RecordFiles(const CliOptions& options);

// What a quit leaves unwritten, for the line a second stop request writes:
// "the JSON record was not written to run.json or runs.jsonl" (with
// `standardOutput`: ", and standard output got none"); "" when nothing is
// owed. `whose` is " of the boxes on P1 and P2" for a station's boxes,
// `records` how many records that is.
std::string UnwrittenRecordText(const std::vector<std::string>& files, bool standardOutput,
                                const std::string& whose = "", size_t records = 1);

}  // namespace zev::cli
