#pragma once
// Reading back record files that --record-append wrote (JSON Lines), for
// history and report alike: line by line, holding at most one line of
// kMaxRecordLine bytes whatever the input, passing over (and counting) the
// lines that are not records.

#include <cstddef>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "cli/json.h"

namespace zev::cli {

// A line of a record file longer than this is no record of ours (one is a
// few kilobytes); it is skipped without being held.
constexpr size_t kMaxRecordLine = 64 * 1024;

// Whether the members a reader relies on have the types the writer gives
// them: anything else is not a record, however it parses.
bool RecordShape(const JsonValue& record);

// Whether the run was stopped (Ctrl-C, SIGTERM): exit status 130, or a
// command cut short by the stop (code -3006). A stop is no failure of the box.
bool RecordWasStopped(const JsonValue& record);

// Takes a record file's bytes in pieces of any size and hands each record
// line, parsed, to `onRecord`; a byte-order mark before the first line and
// CR LF line ends are taken, blank lines passed over.
class RecordLineReader {
 public:
  explicit RecordLineReader(std::function<void(const JsonValue& record)> onRecord)
      : m_onRecord(std::move(onRecord)) {}
  void Add(const char* data, size_t n);
  // The end of the input: a last line without its line feed counts.
  void Finish();
  // Lines that were not records (a line cut off by a full disk, text from
  // elsewhere, a line over kMaxRecordLine bytes).
  int Skipped() const { return m_skipped; }

 private:
  void Take(const char* data, size_t n);
  void EndLine();
  void Line(std::string line);

  std::function<void(const JsonValue&)> m_onRecord;
  std::string m_line;
  bool m_overlong = false;
  bool m_first = true;
  int m_skipped = 0;
};

// How the files of one history or report were read.
struct RecordFilesRead {
  // Lines that were not records, with the file that held them, in the
  // order of the files; files without such lines are not listed.
  std::vector<std::pair<std::string, int>> skipped;
  // Why a file could not be read ("runs.jsonl: no such file"); "" when all were.
  std::string error;
};

// Reads every record of `files` in order, "-" being `standardInput`, each
// file with a reader of its own (a byte-order mark may open each). Stops at
// the first file that cannot be opened or read.
RecordFilesRead ReadRecordFiles(const std::vector<std::string>& files, std::istream* standardInput,
                                const std::function<void(const JsonValue& record)>& onRecord);

// Passes each record on to `onRecord` once: a record that carries an id
// (a UUID) already seen, as one written both to a file and to the database
// is, is passed over. Records without an id are all passed on.
std::function<void(const JsonValue& record)> OncePerId(std::function<void(const JsonValue& record)> onRecord);

// "- (standard input)" for "-", else the file name.
std::string RecordFileName(const std::string& file);

}  // namespace zev::cli
