/*
 * Builds the texts about the files a run's JSON record goes to: refusals found before any box is
 * touched, the files in order, and the tail of the message a quit writes for records not written.
 * RecordFileRefusals only asks the file helpers whether each target could be replaced or appended
 * to now. RecordFiles and UnwrittenRecordText then name the same files in the same order,
 * --record's file first.
 */
#include "cli/record_files.h"

#include "files/appended_line.h"
#include "files/replacement_file.h"

namespace zev::cli {

namespace {

// "a", "a or b", "a, b or c".
std::string Alternatives(const std::vector<std::string>& items) {
  // Joins the items: for {a, b, c}, i=1 adds ", " and i=2, the last, adds " or ", giving "a, b or
  // c"; an empty list gives "".
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

std::vector<std::string> RecordFileRefusals(const CliOptions& options) {
  std::vector<std::string> refusals;
  if (options.recordFile) {
    // An empty reason means the file could be replaced now; any other text becomes one refusal
    // line.
    const std::string why = ReplacementFile::WhyNotReplaceable(*options.recordFile);
    if (!why.empty()) {
      refusals.push_back("--record: the JSON record could not be written to " + *options.recordFile + ": " + why +
                         "; no box was touched");
    }
  }
  if (options.recordAppendFile) {
    const std::string why = WhyNotAppendable(*options.recordAppendFile);
    if (!why.empty()) {
      refusals.push_back("--record-append: the JSON record could not be appended to " + *options.recordAppendFile +
                         ": " + why + "; no box was touched");
    }
  }
  return refusals;
}

std::vector<std::string> RecordFiles(const CliOptions& options) {
  std::vector<std::string> files;
  if (options.recordFile) files.push_back(*options.recordFile);
  if (options.recordAppendFile) files.push_back(*options.recordAppendFile);
  return files;
}

std::string UnwrittenRecordText(const std::vector<std::string>& files, bool standardOutput, const std::string& whose,
                                size_t records) {
  // The count only picks singular or plural wording, so 0 reads like 1.
  const bool many = records > 1;
  const std::string record = (many ? "JSON records" : "JSON record") + whose;
  // With no files, only standard output can be owed; when that is not owed either, "" tells the
  // caller to add nothing.
  if (files.empty()) return standardOutput ? "standard output got no " + record : "";
  std::string text = "the " + record + (many ? " were" : " was") + " not written to " + Alternatives(files);
  if (standardOutput) text += ", and standard output got none";
  return text;
}

}  // namespace zev::cli
