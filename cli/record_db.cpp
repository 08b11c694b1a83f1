/*
 * Turns JSON record lines into database rows and sends them to PostgreSQL through an outbox file.
 * StoreInRecordDb first keeps a record in the outbox, then connects and sends the whole outbox in
 * order through SendLines, which removes each record the server committed or already had,
 * rewriting the file in batches. SendOutbox and "records push" send what is waiting, ReadRecordDb
 * reads rows back, and "records init" makes or upgrades the tables. RecordDbRefusals runs the same
 * availability, conninfo and outbox checks before any box is touched. The outbox at
 * DefaultOutboxPath is the state that all of these share.
 */
#include "cli/record_db.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>
#include <set>

#include "cli/json_reader.h"
#include "cli/verdict.h"
#include "cli/record_reader.h"
#include "files/sha256.h"
#include "records/outbox.h"
#include "records/pg_store.h"

namespace zev::cli {

namespace {

using records::DbRecord;
using records::RecordDb;

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Checks only the 8-4-4-4-12 shape: 36 characters, dashes at 8, 13, 18 and 23, and hex digits of
// either case everywhere else. Version and variant bits are not checked.
bool IsUuidText(const std::string& s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return true;
}

// Lets an id written in capitals give the same RecordId as the same id in lower case.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A text column's value: the server's text holds no NUL, and libpq would
// cut the value there without a word, so such a value is left NULL (the
// record's JSON keeps it).
std::optional<std::string> Text(const JsonValue& v) {
  if (!v.IsString()) return std::nullopt;
  std::string s = v.AsString();
  if (s.find('\0') != std::string::npos) return std::nullopt;
  return s;
}

// The record's time stamps as the tool writes them ("2024-05-01T09:30:00Z",
// seconds possibly with a fraction). Anything else would make the server
// refuse the whole record for one column.
std::optional<std::string> Timestamp(const JsonValue& v) {
  if (!v.IsString()) return std::nullopt;
  const std::string s = v.AsString();
  // Each 'd' in the pattern means any digit, and every other character must match exactly.
  const char* pattern = "dddd-dd-ddTdd:dd:dd";
  size_t i = 0;
  for (; pattern[i] != '\0'; ++i) {
    if (i >= s.size()) return std::nullopt;
    const bool digit = std::isdigit(static_cast<unsigned char>(s[i])) != 0;
    if (pattern[i] == 'd' ? !digit : s[i] != pattern[i]) return std::nullopt;
  }
  // An optional fraction must have at least one digit, so "…:00.Z" is refused.
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t first = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) != 0) ++i;
    if (i == first) return std::nullopt;
  }
  // The text must end with exactly one 'Z'. For example "2024-05-01T09:30:00.25Z" passes, while a
  // "+00:00" offset or trailing text is refused.
  if (i + 1 != s.size() || s[i] != 'Z') return std::nullopt;
  return s;
}

// Returns record[box][part] as text. It gives nullopt when the value found there is not a string
// or holds a NUL.
std::optional<std::string> BoxPart(const JsonValue& record, const char* box, const char* part) {
  return Text(Member(Member(record, box), part));
}

// An empty path means the outbox has no location, and messages then call it "the outbox".
std::string OutboxName(const std::string& path) { return path.empty() ? std::string("the outbox") : path; }

// What sending the outbox came to.
struct Sent {
  bool connected = false;
  // Why the sending ended before the last record ("" when it did not).
  std::string stoppedBy;
  // Records counted as stored or alreadyThere leave the outbox. Records counted as refused or
  // notRecords stay in it.
  size_t stored = 0, alreadyThere = 0, refused = 0, notRecords = 0;
  // Records the server took and that are no longer in the outbox, or were
  // never in it.
  std::set<std::string> confirmed;
  // Why the server refused a record, by its line.
  std::vector<std::pair<std::string, std::string>> refusals;
  // The outbox could not be rewritten: the records stored are sent again
  // next time, harmlessly.
  std::string rewriteError;
};

// After this many records stored, the outbox is rewritten even while more
// are to be sent: a push killed on its way then sends again only what came
// after, not the whole outbox.
constexpr size_t kRewriteEvery = 1000;

// Sends `lines` in order over `db`; each record the server has committed
// (or already had) leaves the outbox.
void SendLines(RecordDb& db, const std::string& outbox, const std::vector<std::string>& lines, Sent& sent,
               const std::atomic<bool>* stop) {
  // Lines committed since the last rewrite, waiting to be removed from the outbox.
  std::vector<std::string> done;
  // Does nothing without an outbox path, where a record is sent on its own. On failure only the
  // last error is kept, and the batch is dropped from done anyway, so it is not retried in this
  // run.
  auto rewrite = [&] {
    if (done.empty() || outbox.empty()) return;
    std::string error;
    if (!records::RemoveFromOutbox(outbox, done, error)) sent.rewriteError = error;
    done.clear();
  };
  for (const std::string& line : lines) {
    // The stop flag is checked only between records, so a record already being inserted finishes
    // first.
    if (stop != nullptr && stop->load()) {
      sent.stoppedBy = "stopped";
      break;
    }
    const std::optional<DbRecord> record = RecordForDb(line);
    // A line that is not a JSON object is never sent. It is counted and left in the outbox.
    if (!record) {
      ++sent.notRecords;
      continue;
    }
    std::string error;
    switch (db.Insert(*record, error)) {
      case RecordDb::Put::kStored:
        ++sent.stored;
        break;
      case RecordDb::Put::kAlreadyThere:
        ++sent.alreadyThere;
        break;
      // The continue skips confirmation, so a refused line stays in the outbox and sending goes on
      // with the next line.
      case RecordDb::Put::kRefused:
        ++sent.refused;
        sent.refusals.emplace_back(line, error);
        continue;
      // A failure that is not a refusal ends the sending. The rewrite runs first, so records
      // already committed still leave the outbox.
      case RecordDb::Put::kFailed:
        sent.stoppedBy = error;
        rewrite();
        return;
    }
    sent.confirmed.insert(line);
    done.push_back(line);
    // For example, with 2500 records stored the outbox is rewritten after 1000 and 2000, and the
    // last 500 are removed by the rewrite after the loop.
    if (done.size() >= kRewriteEvery) rewrite();
  }
  rewrite();
}

// The stop request to heed: one already made when the record became due
// ended the box's work and is not a reason to keep the record back.
const std::atomic<bool>* FreshStop(const std::atomic<bool>* stop) {
  // Returns the flag only while it is still unset, so a stop already made before sending began is
  // ignored.
  return stop != nullptr && !stop->load() ? stop : nullptr;
}

}  // namespace

// Uses the record's own "id" when it is a UUID-shaped string, lowercased. Otherwise the id is
// derived from the text's hash, so the same text always gives the same id.
std::string RecordId(const std::string& recordText) {
  if (const std::optional<JsonValue> doc = ParseJsonText(recordText); doc && doc->IsObject()) {
    const JsonValue& id = Member(*doc, "id");
    if (id.IsString() && IsUuidText(id.AsString())) return Lower(id.AsString());
  }
  // A name-based UUID (the version nibble 8: made by this program's own
  // rule) from the text's hash.
  std::string hex = Sha256Hex(recordText).substr(0, 32);
  // Sets the version nibble, the 13th hex digit, to 8.
  hex[12] = '8';
  // Keeps the low two bits of the 17th hex digit and maps them to 8, 9, a or b, the standard UUID
  // variant. For example 'e' (14) gives 2, which becomes 'a', and '5' gives 1, which becomes '9'.
  const int variant = std::isdigit(static_cast<unsigned char>(hex[16])) != 0 ? hex[16] - '0' : hex[16] - 'a' + 10;
  hex[16] = "89ab"[variant & 3];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20, 12);
}

// Gives nullopt only when the line is not a JSON object. Each column whose value is missing or
// malformed is left NULL, while json keeps the whole line.
std::optional<DbRecord> RecordForDb(const std::string& line) {
  const std::optional<JsonValue> doc = ParseJsonText(line);
  if (!doc || !doc->IsObject()) return std::nullopt;
  const JsonValue& r = *doc;
  DbRecord db;
  db.id = RecordId(line);
  db.json = line;
  // The box after the run is the one the record is about; a run that
  // failed before its end read it only in Connect.
  db.serial = BoxPart(r, "after", "serial");
  if (!db.serial) db.serial = BoxPart(r, "before", "serial");
  db.started = Timestamp(Member(r, "started"));
  db.finished = Timestamp(Member(r, "finished"));
  db.host = Text(Member(r, "host"));
  db.port = Text(Member(r, "port"));
  db.operatorName = Text(Member(r, "operator"));
  db.toolVersion = Text(Member(r, "tool_version"));
  const JsonValue& exit = Member(r, "exit");
  // Only an integer within the int32 range is kept. For example 4294967296 leaves exitStatus NULL.
  if (exit.IsInteger() && exit.AsNumber() >= std::numeric_limits<int32_t>::min() &&
      exit.AsNumber() <= std::numeric_limits<int32_t>::max()) {
    db.exitStatus = exit.AsNumber();
  }
  db.firmwareBefore = BoxPart(r, "before", "firmware");
  db.firmwareAfter = BoxPart(r, "after", "firmware");
  db.logicBefore = BoxPart(r, "before", "logic");
  db.logicAfter = BoxPart(r, "after", "logic");
  const JsonValue& files = Member(r, "files");
  db.firmwareSha256 = Text(Member(Member(files, "firmware"), "sha256"));
  db.logicSha256 = Text(Member(Member(files, "logic"), "sha256"));
  return db;
}

// A conninfo from --record-db takes priority. An empty variable counts as unset. recordDbSource
// remembers where the value came from, for use in messages.
void TakeRecordDbFromEnvironment(CliOptions& options) {
  if (options.recordDb) return;
  const char* value = std::getenv(kRecordDbVariable);
  if (value == nullptr || *value == '\0') return;
  options.recordDb = value;
  options.recordDbSource = kRecordDbVariable;
}

// Checks run in a fixed order: database support, then conninfo, then outbox. The first one that
// fails gives the single message and sets exitCode. Without a conninfo nothing is checked and the
// exit code stays kExitPassed.
std::vector<std::string> RecordDbRefusals(const CliOptions& options, int& exitCode) {
  exitCode = kExitPassed;
  if (!options.recordDb) return {};
  if (const std::string why = records::RecordDbUnavailable(); !why.empty()) {
    exitCode = kExitUsage;
    // When the conninfo came from the environment, the message also names the variable that set
    // it.
    return {options.recordDbSource == "--record-db" ? why : why + " (" + options.recordDbSource + " is set)"};
  }
  if (const std::string why = records::ConninfoRefusal(*options.recordDb, options.recordDbSource); !why.empty()) {
    exitCode = kExitUsage;
    return {why + "; no box was touched"};
  }
  const std::string outbox = records::DefaultOutboxPath();
  if (const std::string why = records::WhyNoOutbox(outbox); !why.empty()) {
    exitCode = kExitBadFile;
    return {options.recordDbSource + ": a record the database cannot take could not be kept in " +
            OutboxName(outbox) + ": " + why + "; no box was touched"};
  }
  return {};
}

bool StoreInRecordDb(const CliOptions& options, const std::string& record, std::ostream& err,
                     const std::atomic<bool>* stop) {
  const std::string outbox = records::DefaultOutboxPath();
  const std::atomic<bool>* heeded = FreshStop(stop);
  AppendWait wait;
  wait.stop = heeded;
  std::string keepError;
  // The record is kept before connecting, so it survives a connection or insert that fails.
  const bool kept = records::KeepInOutbox(outbox, record, keepError, wait);

  RecordDb db;
  std::string reason;
  Sent sent;
  if (db.Connect(*options.recordDb, reason)) {
    std::vector<std::string> lines;
    std::string readError;
    // Without the outbox the record is sent on its own; with it, after
    // those that waited there before it.
    if (!kept || !records::ReadOutbox(outbox, lines, readError, wait)) lines.clear();
    // The record is added when the outbox read did not return it, so it is always in the list
    // sent.
    if (!kept || std::find(lines.begin(), lines.end(), record) == lines.end()) lines.push_back(record);
    // Without a kept copy the outbox path is passed as empty, so SendLines rewrites nothing.
    SendLines(db, kept ? outbox : std::string(), lines, sent, heeded);
    reason = sent.stoppedBy;
    for (const auto& [line, why] : sent.refusals) {
      // The server's refusal of this record, if there is one, replaces the reason the sending
      // stopped.
      if (line == record) reason = why;
    }
  }
  // The record counts as stored even when the outbox could not be rewritten; that case only adds a
  // warning.
  if (sent.confirmed.count(record) != 0) {
    if (!sent.rewriteError.empty()) {
      err << "zevlink-cli: warning: the record is stored, but the outbox could not be rewritten ("
          << sent.rewriteError << "): what it holds is sent again next time, which stores nothing twice\n";
    }
    return true;
  }
  if (reason.empty()) reason = "it was not sent";
  // A record that waits in the outbox counts as success, because a later send delivers it.
  if (kept) {
    err << "zevlink-cli: the database could not take the record (" << reason << "): kept in " << outbox << '\n';
    return true;
  }
  err << "zevlink-cli: " << options.recordDbSource << ": the JSON record was not stored: the database could not take it ("
      << reason << "), and it could not be kept in " << OutboxName(outbox) << ": " << keepError << '\n';
  // Returns false only when the record was neither stored nor kept.
  return false;
}

// Keeps the record in the outbox without connecting to a database.
bool KeepRecordForSending(const std::string& record, std::string& error) {
  return records::KeepInOutbox(records::DefaultOutboxPath(), record, error);
}

OutboxSent SendOutbox(const CliOptions& options, const std::atomic<bool>* stop) {
  OutboxSent result;
  result.outbox = records::DefaultOutboxPath();
  std::vector<std::string> lines;
  // When there is no outbox path or the outbox cannot be read, the function returns with a reason
  // and nothing sent.
  if (result.outbox.empty() || !records::ReadOutbox(result.outbox, lines, result.reason)) {
    if (result.reason.empty()) result.reason = records::WhyNoOutbox(result.outbox);
    return result;
  }
  if (lines.empty() || !options.recordDb) return result;
  result.left = lines.size();
  RecordDb db;
  if (!db.Connect(*options.recordDb, result.reason)) return result;
  Sent sent;
  SendLines(db, result.outbox, lines, sent, stop);
  result.sent = sent.stored + sent.alreadyThere;
  // left includes refused records, lines that are not records, and records not reached after a
  // stop. For example, 10 lines with 7 stored and 1 already there leave 2.
  result.left = lines.size() - result.sent;
  // The reason is chosen in priority order: a stop or failure, then the first refusal, then lines
  // that are not records.
  result.reason = !sent.stoppedBy.empty() ? sent.stoppedBy
                  : !sent.refusals.empty() ? "the server refused a record: " + sent.refusals.front().second
                  : sent.notRecords > 0    ? "lines of the outbox are not JSON records"
                                           : "";
  return result;
}

// Without a conninfo it reads nothing and passes. It runs the same support and conninfo checks as
// the other commands before connecting.
int ReadRecordDb(const CliOptions& options, const std::optional<std::string>& serial, const std::string& command,
                 std::ostream& err, const std::function<void(const JsonValue& record)>& onRecord, int& skipped) {
  skipped = 0;
  if (!options.recordDb) return kExitPassed;
  if (const std::string why = records::RecordDbUnavailable(); !why.empty()) {
    err << "zevlink-cli: " << command << ": " << why << '\n';
    return kExitUsage;
  }
  if (const std::string why = records::ConninfoRefusal(*options.recordDb, options.recordDbSource); !why.empty()) {
    err << "zevlink-cli: " << why << '\n';
    return kExitUsage;
  }
  RecordDb db;
  std::string error;
  if (!db.Connect(*options.recordDb, error)) {
    err << "zevlink-cli: " << command << ": the database could not be reached: " << error << '\n';
    return kExitNoConnection;
  }
  // The rows are read as a file's lines are: what is no record of ours is
  // counted, never taken for one.
  const bool read = db.ReadRecords(
      serial,
      [&](const std::string& text) {
        // A row that does not parse or lacks the record's shape is counted in skipped and not
        // passed to onRecord.
        std::optional<JsonValue> record = ParseJsonText(text);
        if (!record || !RecordShape(*record)) {
          ++skipped;
          return;
        }
        onRecord(*record);
      },
      error);
  if (!read) {
    err << "zevlink-cli: " << command << ": the records could not be read from the database: " << error << '\n';
    return kExitNoConnection;
  }
  return kExitPassed;
}

int RunRecordsCommand(const CliOptions& options, std::ostream& out, std::ostream& err,
                      const std::atomic<bool>* stop) {
  const std::string command = "records " + options.recordsCommand.value_or("");
  if (!options.recordDb) {
    err << "zevlink-cli: " << command << " needs --record-db CONNINFO or " << kRecordDbVariable << '\n';
    return kExitUsage;
  }
  if (const std::string why = records::RecordDbUnavailable(); !why.empty()) {
    err << "zevlink-cli: " << command << ": " << why << '\n';
    return kExitUsage;
  }
  if (const std::string why = records::ConninfoRefusal(*options.recordDb, options.recordDbSource); !why.empty()) {
    err << "zevlink-cli: " << why << '\n';
    return kExitUsage;
  }
  const std::string outbox = records::DefaultOutboxPath();
  std::vector<std::string> lines;
  // For push, the outbox is read before connecting, so an empty outbox finishes without reaching
  // the server.
  if (options.recordsCommand == "push") {
    std::string error;
    if (outbox.empty()) {
      err << "zevlink-cli: records push: " << records::WhyNoOutbox(outbox) << '\n';
      return kExitBadFile;
    }
    if (!records::ReadOutbox(outbox, lines, error)) {
      err << "zevlink-cli: records push: the outbox cannot be read: " << error << '\n';
      return kExitBadFile;
    }
    if (lines.empty()) {
      out << "records push: the outbox is empty: nothing to send\n";
      return kExitPassed;
    }
  }
  RecordDb db;
  std::string error;
  if (!db.Connect(*options.recordDb, error)) {
    err << "zevlink-cli: " << command << ": the database could not be reached: " << error;
    // When connecting fails, the message says how many records stay in the outbox.
    if (!lines.empty()) err << "; " << lines.size() << (lines.size() == 1 ? " record stays" : " records stay") << " in " << outbox;
    err << '\n';
    return kExitNoConnection;
  }
  if (options.recordsCommand == "init") {
    int from = 0;
    // from receives the schema version found, with 0 meaning there were no tables yet.
    if (!db.InitSchema(from, error)) {
      err << "zevlink-cli: records init: the tables were not made: " << error << '\n';
      return kExitFailed;
    }
    const std::string to = std::to_string(records::CurrentSchemaVersion());
    if (from == records::CurrentSchemaVersion()) {
      out << "records init: the tables are at schema version " << to << " already: nothing to do\n";
    } else if (from == 0) {
      out << "records init: the tables were made (schema version " << to << ")\n";
    } else {
      out << "records init: the tables were brought from schema version " << from << " to " << to << '\n';
    }
    return kExitPassed;
  }

  Sent sent;
  // Lines left by the user's stop request made before this point are ignored by FreshStop, and
  // only a stop made during the push ends it.
  SendLines(db, outbox, lines, sent, FreshStop(stop));
  // For example, 5 lines with 3 stored and 1 already there leave 1 record in the outbox.
  const size_t left = lines.size() - sent.stored - sent.alreadyThere;
  out << "records push: " << sent.stored << " stored, " << sent.alreadyThere << " already there; "
      << (left == 0 ? std::string("the outbox is empty")
                    : std::to_string(left) + (left == 1 ? " record stays" : " records stay") + " in " + outbox)
      << '\n';
  for (const auto& [line, why] : sent.refusals) {
    err << "zevlink-cli: records push: the server refused the record " << RecordId(line) << ": " << why
        << "; it stays in the outbox\n";
  }
  if (sent.notRecords > 0) {
    err << "zevlink-cli: records push: " << sent.notRecords
        << (sent.notRecords == 1 ? " line of the outbox is" : " lines of the outbox are")
        << " not a JSON record; left there\n";
  }
  if (!sent.stoppedBy.empty()) err << "zevlink-cli: records push: sending ended: " << sent.stoppedBy << '\n';
  if (!sent.rewriteError.empty()) {
    err << "zevlink-cli: records push: the outbox could not be rewritten: " << sent.rewriteError
        << "; the records stored are sent again next time, which stores nothing twice\n";
    // A failed rewrite decides the exit code ahead of an interruption or records left behind.
    return kExitBadFile;
  }
  if (sent.stoppedBy == "stopped") return kExitInterrupted;
  // Any record left behind, whether refused, not a record, or not sent after a failure, makes the
  // push fail.
  return left == 0 ? kExitPassed : kExitFailed;
}

}  // namespace zev::cli
