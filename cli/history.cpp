#include "cli/history.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/json_reader.h"
#include "cli/outcome.h"
#include "text/utf8_path.h"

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

HistoryListing BoxHistory(const std::string& serial, const std::string& text) {
  struct Run {
    std::string when;
    size_t order;
    std::string line;
  };
  std::vector<Run> runs;
  HistoryListing listing;
  std::istringstream in(text);
  std::string line;
  size_t order = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    std::optional<JsonValue> record = ParseJsonText(line);
    if (!record || !record->IsObject()) {
      ++listing.skipped;
      continue;
    }
    const JsonValue& before = Member(*record, "before");
    const JsonValue& after = Member(*record, "after");
    if (Member(before, "serial").AsString() != serial && Member(after, "serial").AsString() != serial) continue;
    std::string when = Member(*record, "started").AsString();
    const std::string port = Member(*record, "port").AsString();
    const std::string text = (when.empty() ? "-" : when) + "  " + (port.empty() ? "-" : port) + "  firmware " +
                             VersionOr(before, "firmware") + " -> " + VersionOr(after, "firmware") + "  logic " +
                             VersionOr(before, "logic") + " -> " + VersionOr(after, "logic") + "  " +
                             ResultText(*record);
    runs.push_back({when, order++, text});
  }
  // Newest first: the times are ISO 8601 in UTC, which sort as text; of two
  // in one second the later line is the newer.
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return a.when != b.when ? a.when > b.when : a.order > b.order;
  });
  for (auto& r : runs) listing.lines.push_back(std::move(r.line));
  return listing;
}

int RunHistory(const std::string& serial, const std::string& file, CliIo& io) {
  std::error_code ec;
  const auto path = PathFromUtf8(file);
  if (!std::filesystem::is_regular_file(path, ec)) {
    io.err << "zevlink-cli: history: " << file << ": "
           << (std::filesystem::exists(path, ec) ? "not a regular file" : "no such file") << '\n';
    return kExitBadFile;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    io.err << "zevlink-cli: history: " << file << ": cannot be read\n";
    return kExitBadFile;
  }
  const HistoryListing listing = BoxHistory(serial, text);
  for (const auto& l : listing.lines) io.out << l << '\n';
  io.out << std::flush;
  if (listing.skipped > 0) {
    io.err << "zevlink-cli: history: " << listing.skipped << (listing.skipped == 1 ? " line" : " lines") << " of "
           << file << " skipped: not a record\n";
  }
  if (listing.lines.empty()) {
    io.err << "zevlink-cli: history: no run of the box " << serial << " in " << file << '\n';
    return kExitFailed;
  }
  return kExitPassed;
}

}  // namespace zev::cli
