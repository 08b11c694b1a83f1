#pragma once
// The JSON record in the record database (--record-db, ZEVLINK_RECORD_DB):
// what of the record goes into the indexed columns, the checks made before
// any box is touched, the store after the box's work (through the outbox,
// so that no record is lost while the database is away), and the
// commands `records init` and `records push`.

#include <atomic>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/json.h"
#include "records/db_record.h"

namespace zev::cli {

// The variable that names the record database when --record-db does not.
constexpr const char* kRecordDbVariable = "ZEVLINK_RECORD_DB";

// The key a record is stored under: its member "id" when that is a UUID,
// otherwise a UUID made from the SHA-256 of the record's text, so that one
// record sent twice still has one key.
std::string RecordId(const std::string& recordText);

// The record `line` (one JSON object) with its id and the values of the
// database's columns; nullopt when the line is not a JSON object.
std::optional<records::DbRecord> RecordForDb(const std::string& line);

// --record-db, or else a non-empty ZEVLINK_RECORD_DB (recordDbSource tells
// which, for messages).
void TakeRecordDbFromEnvironment(CliOptions& options);

// Why the run cannot store its records as the options ask, one line each
// (without the program's name), with the exit status in `exitCode`: 2 for a
// connection string that is refused (or a build without a database), 4 for
// an outbox that could not take a record. Empty when it can, or when no
// database is asked for. Looks, changes nothing, connects to nothing.
std::vector<std::string> RecordDbRefusals(const CliOptions& options, int& exitCode);

// Stores one record (a JSON object, without its line end) after a box's
// work: it goes into the outbox first, then the outbox is sent in order,
// and what the server confirmed leaves it. A record the database did not
// take stays in the outbox, and `err` says so. False only when neither the
// database nor the outbox took it (the run then ends with status 4).
// `stop` ends the sending early (the records left wait in the outbox); a
// stop that was already set when the call began is not counted.
bool StoreInRecordDb(const CliOptions& options, const std::string& record, std::ostream& err,
                     const std::atomic<bool>* stop = nullptr);

// For a sender of its own (a watch's, between boxes): the record goes into
// the outbox alone; true when the outbox took it, else false with `error`.
bool KeepRecordForSending(const std::string& record, std::string& error);

// What sending the outbox came to.
struct OutboxSent {
  std::string outbox;
  size_t sent = 0;  // stored now, or found stored already
  size_t left = 0;  // still in the outbox
  // Why records stay in the outbox ("" when none stay).
  std::string reason;
};

// Sends what the outbox holds, in order, to the database the options name;
// what the server confirmed leaves the outbox. `stop` ends it early.
OutboxSent SendOutbox(const CliOptions& options, const std::atomic<bool>* stop = nullptr);

// Reads back the records of the database the options name (--record-db or
// ZEVLINK_RECORD_DB), of the box `serial` when one is given, each parsed,
// for history and report (`command`, for messages). The exit status: 0
// read, 2 a connection string that is refused (or a build without a
// database), 3 the database could not be reached or read. `skipped` counts
// stored rows that are not records of ours.
int ReadRecordDb(const CliOptions& options, const std::optional<std::string>& serial, const std::string& command,
                 std::ostream& err, const std::function<void(const JsonValue& record)>& onRecord, int& skipped);

// `records init` and `records push`; the exit status: 0 done (push: the
// outbox is empty), 1 init failed or records stay in the outbox, 2 no or a
// refused connection string, 3 the database could not be reached, 4 the
// outbox could not be read or rewritten, 130 a push stopped.
int RunRecordsCommand(const CliOptions& options, std::ostream& out, std::ostream& err,
                      const std::atomic<bool>* stop = nullptr);

}  // namespace zev::cli
