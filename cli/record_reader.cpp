/*
 * Reads JSON records back from files holding one record per line, or from standard input.
 * ReadRecordFiles feeds each source in 64 KiB blocks to its own RecordLineReader, which splits the
 * text on newlines and caps each line at kMaxRecordLine. A line that parses and has the writer's
 * shape (RecordShape) goes to the callback, and any other non-blank line is counted as skipped.
 * OncePerId wraps a callback so that it drops repeats of a non-empty id, and RecordWasStopped
 * tells whether a record ended by interruption.
 */
#include "cli/record_reader.h"

#include <cstring>
#include <memory>
#include <set>

#include "cli/json_reader.h"
#include "cli/verdict.h"
#include "link/result_codes.h"
#include "files/regular_file.h"

namespace zev::cli {

namespace {

bool StringOrNull(const JsonValue& v) { return v.IsString() || v.IsNull(); }

// The box's identity as the writer writes it: an object (or null) whose
// texts are texts, and "unknown" a list of texts.
bool IdentityShape(const JsonValue& box) {
  // A box never identified is written as null, which is allowed.
  if (box.IsNull()) return true;
  if (!box.IsObject()) return false;
  for (const char* member : {"loader", "firmware", "logic", "serial", "mac"}) {
    if (!StringOrNull(Member(box, member))) return false;
  }
  const JsonValue& unknown = Member(box, "unknown");
  // A missing or null "unknown" is accepted; anything else must be an array of strings.
  if (unknown.IsNull()) return true;
  if (!unknown.IsArray()) return false;
  for (const JsonValue& part : unknown.AsArray()) {
    if (!part.IsString()) return false;
  }
  return true;
}

}  // namespace

bool RecordShape(const JsonValue& record) {
  if (!record.IsObject()) return false;
  // Only these members and the ones below are checked; any other member may hold anything.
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
  // An explicit null exit is refused, while an absent one passes.
  return exit.IsNull() ? !HasMember(record, "exit") : exit.IsInteger();
}

bool RecordWasStopped(const JsonValue& record) {
  const JsonValue& exit = Member(record, "exit");
  // A record counts as stopped if its exit status is kExitInterrupted or any command's code is
  // kInterrupted. It relies on commands being an array, as RecordShape requires.
  if (exit.IsInteger() && exit.AsNumber() == kExitInterrupted) return true;
  for (const JsonValue& c : Member(record, "commands").AsArray()) {
    const JsonValue& code = Member(c, "code");
    if (code.IsInteger() && code.AsNumber() == kInterrupted) return true;
  }
  return false;
}

void RecordLineReader::Add(const char* data, size_t n) {
  // A block may end in the middle of a line: "ab\ncd" ends the line "ab" and holds "cd" in m_line
  // until the next Add or Finish.
  for (size_t i = 0; i < n;) {
    const void* found = std::memchr(data + i, '\n', n - i);
    const size_t end = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data) : n;
    Take(data + i, end - i);
    if (found == nullptr) return;
    EndLine();
    i = end + 1;
  }
}

void RecordLineReader::Finish() {
  // A last line with no newline still gets handled, and an overlong one still gets counted.
  if (m_overlong || !m_line.empty()) EndLine();
}

void RecordLineReader::Take(const char* data, size_t n) {
  if (m_overlong) return;
  // Past the cap, the buffered text is dropped (the swap frees its memory) and the rest up to the
  // newline is ignored, so the line is counted as skipped once.
  if (m_line.size() + n > kMaxRecordLine) {
    m_overlong = true;
    std::string().swap(m_line);
    return;
  }
  m_line.append(data, n);
}

void RecordLineReader::EndLine() {
  if (m_overlong) {
    // Clears m_first so that a later line never gets the first line's three-byte lead stripped.
    m_first = false;
    ++m_skipped;
  } else {
    Line(std::move(m_line));
  }
  m_line.clear();
  m_overlong = false;
}

void RecordLineReader::Line(std::string line) {
  // Only the file's first line loses this three-byte lead.
  if (m_first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
  m_first = false;
  // Lines ending in CRLF are accepted.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Blank lines are neither records nor skipped.
  if (line.find_first_not_of(" \t") == std::string::npos) return;
  std::optional<JsonValue> record = ParseJsonText(line);
  if (!record || !RecordShape(*record)) {
    ++m_skipped;
    return;
  }
  m_onRecord(*record);
}

// The set is shared by every copy of the returned function; a record with no string id, or an
// empty one, always passes.
std::function<void(const JsonValue& record)> OncePerId(std::function<void(const JsonValue& record)> onRecord) {
  auto seen = std::make_shared<std::set<std::string>>();
  return [seen, onRecord = std::move(onRecord)](const JsonValue& record) {
    const JsonValue& id = Member(record, "id");
    if (id.IsString() && !id.AsString().empty() && !seen->insert(id.AsString()).second) return;
    onRecord(record);
  };
}

std::string RecordFileName(const std::string& file) { return file == "-" ? "- (standard input)" : file; }

RecordFilesRead ReadRecordFiles(const std::vector<std::string>& files, std::istream* standardInput,
                                const std::function<void(const JsonValue& record)>& onRecord) {
  RecordFilesRead read;
  std::vector<char> buffer(64 * 1024);
  for (const std::string& file : files) {
    // A new reader for each file keeps line state and the skipped count per file; the callback is
    // shared across files.
    RecordLineReader reader(onRecord);
    if (file == "-") {
      if (standardInput == nullptr) {
        read.error = "- (standard input): there is none to read";
        return read;
      }
      // Reads until EOF or failure; gcount still delivers the last partial block.
      while (*standardInput) {
        standardInput->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = standardInput->gcount();
        if (n > 0) reader.Add(buffer.data(), static_cast<size_t>(n));
      }
      // Only badbit is an error; the failbit that comes with EOF is the normal end.
      if (standardInput->bad()) {
        read.error = "- (standard input): cannot be read";
        return read;
      }
    } else {
      RegularFile in;
      if (!in.Open(file)) {
        const RegularFile::Refusal refusal = in.OpenRefusal();
        const bool notRegular =
            refusal == RegularFile::Refusal::kDirectory || refusal == RegularFile::Refusal::kNotRegular;
        read.error = file + ": " +
                     (refusal == RegularFile::Refusal::kMissing ? std::string("no such file")
                      : notRegular                             ? std::string("not a regular file")
                                                               : in.Error());
        // Returns at once, with no later file read; records from earlier files have already
        // reached the callback.
        return read;
      }
      for (;;) {
        const int64_t n = in.Read(buffer.data(), buffer.size());
        if (n < 0) {
          read.error = file + ": cannot be read: " + in.Error();
          return read;
        }
        if (n == 0) break;
        reader.Add(buffer.data(), static_cast<size_t>(n));
      }
    }
    reader.Finish();
    // Only files that had skipped lines are listed, each with its count.
    if (reader.Skipped() > 0) read.skipped.emplace_back(file, reader.Skipped());
  }
  return read;
}

}  // namespace zev::cli
