#pragma once
// The record database: PostgreSQL through libpq. One connection per
// object; every statement is parameterised and has a time limit, so a
// server that has gone away or stopped answering costs a run seconds, not
// a hang. Where a build has no libpq (Windows, the static program) the same
// calls refuse with RecordDbUnavailable().

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "records/db_record.h"

namespace zev::records {

// How long connecting may take, and each statement after it.
constexpr int kRecordDbTimeoutSeconds = 10;

// "" when this build can store records in a database, else why not
// ("--record-db is not available on Windows").
std::string RecordDbUnavailable();

// Why the connection string `conninfo`, given by `source` ("--record-db",
// "ZEVLINK_RECORD_DB"), cannot be used: it holds a password, or libpq
// cannot read it; "" when it can. Never quotes the string. Looks at the
// string alone: nothing is connected to.
std::string ConninfoRefusal(const std::string& conninfo, const std::string& source);

// The schema version this program writes; `records init` brings a
// database to it.
int CurrentSchemaVersion();

class RecordDb {
 public:
  RecordDb();
  ~RecordDb();
  RecordDb(const RecordDb&) = delete;
  RecordDb& operator=(const RecordDb&) = delete;

  // False, with libpq's reason in `error`, when the server cannot be
  // reached in time or refuses the connection.
  bool Connect(const std::string& conninfo, std::string& error);

  enum class Put {
    kStored,        // committed now
    kAlreadyThere,  // a record of that id was stored before: nothing changed
    kRefused,       // the server refuses this record for what it holds; others may still go in
    kFailed,        // the connection or the server failed: nothing more can be sent on it
  };
  // One record, one transaction: kStored and kAlreadyThere come only once
  // the server has committed (or found) it.
  Put Insert(const DbRecord& record, std::string& error);

  // Hands the text of every stored record (of the box `serial` when one is
  // given) to `onRecord`, a page at a time, so that neither a large table
  // nor a slow server holds more than a page in memory or a statement past
  // its time limit. False with `error` when a page could not be read; the
  // records handed on so far stand.
  bool ReadRecords(const std::optional<std::string>& serial, const std::function<void(const std::string&)>& onRecord,
                   std::string& error);

  // Creates the tables, or brings them from the version stored to
  // CurrentSchemaVersion(), in one transaction. `from` is the version found
  // (0: none). False, with `error`, when it could not.
  bool InitSchema(int& from, std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> m;
};

}  // namespace zev::records
