#include "cli/history.h"

#include <algorithm>
#include <cstring>

#include "cli/json_reader.h"
#include "cli/outcome.h"
#include "files/regular_file.h"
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

// "passed: update (updated), transmit" or "failed: transmit: <reason>".
std::string ResultText(const JsonValue& record) {
  std::string done;
  for (const JsonValue& c : Member(record, "commands").AsArray()) {
    const std::string name = Member(c, "name").AsString();
    if (Member(c, "result").AsString() != "passed") {
      std::string text = "failed: " + name;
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
  const JsonValue& exit = Member(record, "exit");
  // Only the run's own exit status says it passed; a line without one (cut
  // short, or written by something else) must not read as a pass.
  if (!exit.IsNumber()) return "result unknown: the record has no exit status";
  if (exit.AsNumber() != 0) {
    return exit.AsNumber() == kExitInterrupted ? "interrupted" : "failed (exit " + std::to_string(exit.AsNumber()) + ")";
  }
  return done.empty() ? "passed: connect" : "passed: " + done;
}

}  // namespace

namespace {

// A line of a record file longer than this is no record of ours (one is a
// few kilobytes); it is skipped without being held.
constexpr size_t kMaxRecordLine = 64 * 1024;

bool StringOrNull(const JsonValue& v) { return v.IsString() || v.IsNull(); }

// The box's identity as the writer writes it: an object (or null) whose
// texts are texts, and "unknown" a list of texts.
bool IdentityShape(const JsonValue& box) {
  if (box.IsNull()) return true;
  if (!box.IsObject()) return false;
  for (const char* member : {"loader", "firmware", "logic", "serial", "mac"}) {
    if (!StringOrNull(Member(box, member))) return false;
  }
  const JsonValue& unknown = Member(box, "unknown");
  if (unknown.IsNull()) return true;
  if (!unknown.IsArray()) return false;
  for (const JsonValue& part : unknown.AsArray()) {
    if (!part.IsString()) return false;
  }
  return true;
}

// Whether the members history reads have the types the writer gives them:
// anything else is not a record, however it parses.
bool RecordShape(const JsonValue& record) {
  if (!record.IsObject()) return false;
  for (const char* member : {"started", "port"}) {
    if (!StringOrNull(Member(record, member))) return false;
  }
  if (!IdentityShape(Member(record, "before")) || !IdentityShape(Member(record, "after"))) return false;
  const JsonValue& commands = Member(record, "commands");
  if (!commands.IsArray()) return false;
  for (const JsonValue& c : commands.AsArray()) {
    if (!c.IsObject() || !Member(c, "name").IsString() || !Member(c, "result").IsString()) return false;
    if (!StringOrNull(Member(c, "reason")) || !StringOrNull(Member(c, "did"))) return false;
  }
  // Absent, it is a record without an exit status; present, a whole number.
  const JsonValue& exit = Member(record, "exit");
  return exit.IsNull() ? !HasMember(record, "exit") : exit.IsInteger();
}

// Takes a record file line by line and keeps the lines of one box's runs.
class HistoryReader {
 public:
  explicit HistoryReader(const std::string& serial) : m_serial(serial) {}

  void Line(std::string line) {
    if (m_first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    m_first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    std::optional<JsonValue> record = ParseJsonText(line);
    if (!record || !RecordShape(*record)) {
      ++m_listing.skipped;
      return;
    }
    const JsonValue& before = Member(*record, "before");
    const JsonValue& after = Member(*record, "after");
    if (Member(before, "serial").AsString() != m_serial && Member(after, "serial").AsString() != m_serial) return;
    std::string when = Member(*record, "started").AsString();
    const std::string port = Member(*record, "port").AsString();
    const std::string text = (when.empty() ? "-" : when) + "  " + (port.empty() ? "-" : port) + "  firmware " +
                             VersionOr(before, "firmware") + " -> " + VersionOr(after, "firmware") + "  logic " +
                             VersionOr(before, "logic") + " -> " + VersionOr(after, "logic") + "  " +
                             ResultText(*record);
    // The record's texts come from a file anyone may have written: a
    // terminal must not take them for commands.
    m_runs.push_back({when, m_order++, TerminalSafe(text)});
  }
  void Overlong() {
    m_first = false;
    ++m_listing.skipped;
  }

  HistoryListing Finish() {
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
  bool m_first = true;
};

// Cuts what it is given into lines for `reader`, holding at most one line
// of kMaxRecordLine bytes whatever the input: a longer line is counted and
// passed over.
class LineSplitter {
 public:
  explicit LineSplitter(HistoryReader& reader) : m_reader(reader) {}
  void Add(const char* data, size_t n) {
    for (size_t i = 0; i < n;) {
      const void* found = std::memchr(data + i, '\n', n - i);
      const size_t end = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data) : n;
      Take(data + i, end - i);
      if (found == nullptr) return;
      EndLine();
      i = end + 1;
    }
  }
  void Finish() {
    if (m_overlong || !m_line.empty()) EndLine();
  }

 private:
  void Take(const char* data, size_t n) {
    if (m_overlong) return;
    if (m_line.size() + n > kMaxRecordLine) {
      m_overlong = true;
      std::string().swap(m_line);
      return;
    }
    m_line.append(data, n);
  }
  void EndLine() {
    if (m_overlong) {
      m_reader.Overlong();
    } else {
      m_reader.Line(std::move(m_line));
    }
    m_line.clear();
    m_overlong = false;
  }
  HistoryReader& m_reader;
  std::string m_line;
  bool m_overlong = false;
};

}  // namespace

HistoryListing BoxHistory(const std::string& serial, const std::string& text) {
  HistoryReader reader(serial);
  LineSplitter lines(reader);
  lines.Add(text.data(), text.size());
  lines.Finish();
  return reader.Finish();
}

int RunHistory(const std::string& serial, const std::string& file, CliIo& io) {
  RegularFile in;
  if (!in.Open(file)) {
    const bool missing = in.OpenRefusal() == RegularFile::Refusal::kMissing;
    const bool notRegular = in.OpenRefusal() == RegularFile::Refusal::kDirectory ||
                            in.OpenRefusal() == RegularFile::Refusal::kNotRegular;
    io.err << "zevlink-cli: history: " << file << ": "
           << (missing ? "no such file" : notRegular ? "not a regular file" : in.Error()) << '\n';
    return kExitBadFile;
  }
  HistoryReader reader(serial);
  LineSplitter lines(reader);
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    const int64_t n = in.Read(buffer.data(), buffer.size());
    if (n < 0) {
      io.err << "zevlink-cli: history: " << file << ": cannot be read: " << in.Error() << '\n';
      return kExitBadFile;
    }
    if (n == 0) break;
    lines.Add(buffer.data(), static_cast<size_t>(n));
  }
  lines.Finish();
  const HistoryListing listing = reader.Finish();
  for (const auto& l : listing.lines) io.out << l << '\n';
  io.out << std::flush;
  if (listing.skipped > 0) {
    io.err << "zevlink-cli: history: " << listing.skipped << (listing.skipped == 1 ? " line" : " lines") << " of "
           << file << " skipped: not a record\n";
  }
  if (listing.lines.empty()) {
    io.err << "zevlink-cli: history: no run of the box " << TerminalSafe(serial) << " in " << file << '\n';
    return kExitFailed;
  }
  return kExitPassed;
}

}  // namespace zev::cli
