#include "cli/history.h"

#include <algorithm>

#include "cli/json_reader.h"
#include "cli/record_reader.h"
#include "cli/verdict.h"
#include "cli/record_db.h"
#include "text/terminal_text.h"

namespace zev::cli {

namespace {

// The version of `which` part, "-" when the box reported none, and "?" when
// a failure may have left the part in any state (the record's "unknown").
std::string VersionOr(const JsonValue& identity, const char* which) {
  for (const JsonValue& part : Member(identity, "unknown").AsArray()) {
    if (part.IsString() && part.AsString() == which) return "?";
  }
  const JsonValue& v = Member(identity, which);
  return v.IsString() ? v.AsString() : "-";
}

// "passed: update (updated), transmit", "failed: transmit: <reason>" or
// "stopped: update: <reason>".
std::string ResultText(const JsonValue& record) {
  const bool stopped = RecordWasStopped(record);
  std::string done;
  for (const JsonValue& c : Member(record, "commands").AsArray()) {
    const std::string name = Member(c, "name").AsString();
    if (Member(c, "result").AsString() != "passed") {
      std::string text = (stopped ? "stopped: " : "failed: ") + name;
      const std::string reason = Member(c, "reason").AsString();
      if (!reason.empty()) text += ": " + reason;
      return text;
    }
    if (name == "connect") continue;
    if (!done.empty()) done += ", ";
    done += name;
    const JsonValue& did = Member(c, "did");
    if (did.IsString()) done += did.AsString() == "nothing" ? " (up to date)" : " (" + did.AsString() + ")";
  }
  if (stopped) return "stopped";
  const JsonValue& exit = Member(record, "exit");
  // Only the run's own exit status says it passed; a line without one (cut
  // short, or written by something else) must not read as a pass.
  if (!exit.IsNumber()) return "result unknown: the record has no exit status";
  if (exit.AsNumber() != 0) return "failed (exit " + std::to_string(exit.AsNumber()) + ")";
  return done.empty() ? "passed: connect" : "passed: " + done;
}

}  // namespace

namespace {

// Keeps the records of one box's runs, as lines.
class HistoryCollector {
 public:
  explicit HistoryCollector(const std::string& serial) : m_serial(serial) {}

  void Record(const JsonValue& record) {
    const JsonValue& before = Member(record, "before");
    const JsonValue& after = Member(record, "after");
    if (Member(before, "serial").AsString() != m_serial && Member(after, "serial").AsString() != m_serial) return;
    std::string when = Member(record, "started").AsString();
    const std::string port = Member(record, "port").AsString();
    const std::string text = (when.empty() ? "-" : when) + "  " + (port.empty() ? "-" : port) + "  firmware " +
                             VersionOr(before, "firmware") + " -> " + VersionOr(after, "firmware") + "  logic " +
                             VersionOr(before, "logic") + " -> " + VersionOr(after, "logic") + "  " +
                             ResultText(record);
    // The record's texts come from a file anyone may have written: a
    // terminal must not take them for commands.
    m_runs.push_back({when, m_order++, TerminalSafe(text)});
  }
  HistoryListing Finish(int skipped) {
    m_listing.skipped = skipped;
    // Newest first: the times are ISO 8601 in UTC, which sort as text; of two
    // in one second the later line is the newer.
    std::sort(m_runs.begin(), m_runs.end(), [](const Run& a, const Run& b) {
      return a.when != b.when ? a.when > b.when : a.order > b.order;
    });
    for (auto& r : m_runs) m_listing.lines.push_back(std::move(r.line));
    m_runs.clear();
    return std::move(m_listing);
  }

 private:
  struct Run {
    std::string when;
    size_t order;
    std::string line;
  };
  std::string m_serial;
  std::vector<Run> m_runs;
  HistoryListing m_listing;
  size_t m_order = 0;
};

}  // namespace

HistoryListing BoxHistory(const std::string& serial, const std::string& text) {
  HistoryCollector runs(serial);
  RecordLineReader reader([&runs](const JsonValue& record) { runs.Record(record); });
  reader.Add(text.data(), text.size());
  reader.Finish();
  return runs.Finish(reader.Skipped());
}

int RunHistory(const std::string& serial, const std::vector<std::string>& files, CliIo& io,
               const CliOptions* options) {
  HistoryCollector runs(serial);
  const auto onRecord = OncePerId([&runs](const JsonValue& record) { runs.Record(record); });
  const RecordFilesRead read = ReadRecordFiles(files, io.in, onRecord);
  if (!read.error.empty()) {
    io.err << "zevlink-cli: history: " << read.error << '\n';
    return kExitBadFile;
  }
  const bool fromDb = options != nullptr && options->recordDb.has_value();
  int dbSkipped = 0;
  if (fromDb) {
    const int status = ReadRecordDb(*options, serial, "history", io.err, onRecord, dbSkipped);
    if (status != kExitPassed) return status;
  }
  int skipped = dbSkipped;
  for (const auto& [file, lines] : read.skipped) skipped += lines;
  const HistoryListing listing = runs.Finish(skipped);
  for (const auto& l : listing.lines) io.out << l << '\n';
  io.out << std::flush;
  for (const auto& [file, lines] : read.skipped) {
    io.err << "zevlink-cli: history: " << lines << (lines == 1 ? " line" : " lines") << " of "
           << RecordFileName(file) << " skipped: not a record\n";
  }
  if (dbSkipped > 0) {
    io.err << "zevlink-cli: history: " << dbSkipped << (dbSkipped == 1 ? " row" : " rows")
           << " of the record database skipped: not a record\n";
  }
  if (listing.lines.empty()) {
    std::string names;
    for (const std::string& file : files) names += (names.empty() ? "" : ", ") + RecordFileName(file);
    if (fromDb) names += std::string(names.empty() ? "" : ", ") + "the record database";
    io.err << "zevlink-cli: history: no run of the box " << TerminalSafe(serial) << " in " << names << '\n';
    return kExitFailed;
  }
  return kExitPassed;
}

}  // namespace zev::cli
