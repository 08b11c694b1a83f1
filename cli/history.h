#pragma once
// "history SERIAL FILE...": one box's runs in record files that
// --record-append wrote (JSON Lines), newest first; a stopped run is told
// from a failed one.

#include <string>
#include <vector>

#include "cli/cli_io.h"
#include "cli/cli_options.h"

namespace zev::cli {

struct HistoryListing {
  // One line per run of the box, newest first: when, port, the firmware
  // and logic versions before and after, the result.
  std::vector<std::string> lines;
  // Lines of the file that are not records (a line cut off by a full disk,
  // text from elsewhere); they are skipped.
  int skipped = 0;
};

// The runs of the box `serial` among the record lines of `text`: a run is
// the box's when its identity before or after names the serial number.
HistoryListing BoxHistory(const std::string& serial, const std::string& text);

// Prints the box's runs in `files` ("-": standard input), all of them
// newest first; the exit status: 0 when runs were listed, 1 when the files
// hold none of the box, 4 when a file cannot be read.
// With `options` naming a record database (--record-db), the box's records
// stored there are listed too; a record found in a file and in the
// database (written to both) is listed once.
int RunHistory(const std::string& serial, const std::vector<std::string>& files, CliIo& io,
               const CliOptions* options = nullptr);

}  // namespace zev::cli
