// The record database where the program is built without libpq: every
// call refuses, saying so. Built for Windows (mingw has no libpq) and for
// the statically linked Linux program, whose libpq would need libraries
// that have no static form.
#include "records/pg_store.h"

#ifndef ZEV_RECORD_DB_MISSING
#define ZEV_RECORD_DB_MISSING "on Windows"
#endif

namespace zev::records {

struct RecordDb::Impl {};

std::string RecordDbUnavailable() { return "--record-db is not available " ZEV_RECORD_DB_MISSING; }

std::string ConninfoRefusal(const std::string&, const std::string&) { return RecordDbUnavailable(); }

int CurrentSchemaVersion() { return 0; }

RecordDb::RecordDb() = default;
RecordDb::~RecordDb() = default;

bool RecordDb::Connect(const std::string&, std::string& error) {
  error = RecordDbUnavailable();
  return false;
}

RecordDb::Put RecordDb::Insert(const DbRecord&, std::string& error) {
  error = RecordDbUnavailable();
  return Put::kFailed;
}

bool RecordDb::ReadRecords(const std::optional<std::string>&, const std::function<void(const std::string&)>&,
                           std::string& error) {
  error = RecordDbUnavailable();
  return false;
}

bool RecordDb::InitSchema(int& from, std::string& error) {
  from = 0;
  error = RecordDbUnavailable();
  return false;
}

}  // namespace zev::records
