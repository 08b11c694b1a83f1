#include "records/pg_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "records/conninfo.h"

namespace zev::records {

namespace {

using Clock = std::chrono::steady_clock;

// The schema's steps, each bringing it from the version before to its own.
// A step is never changed once released: a new version is a new step.
struct SchemaStep {
  int version;
  std::vector<const char*> statements;
};

const std::vector<SchemaStep>& SchemaSteps() {
  static const std::vector<SchemaStep> steps = {
      {1,
       {
           // One row only: the guard column can hold nothing but true.
           "CREATE TABLE zevlink_schema ("
           " only_row boolean PRIMARY KEY DEFAULT true CHECK (only_row),"
           " version integer NOT NULL)",
           "CREATE TABLE zevlink_records ("
           " id uuid PRIMARY KEY,"
           " record jsonb NOT NULL,"
           " serial text,"
           " started timestamptz,"
           " finished timestamptz,"
           " host text,"
           " port text,"
           " operator text,"
           " tool_version text,"
           " exit integer,"
           " firmware_before text,"
           " firmware_after text,"
           " logic_before text,"
           " logic_after text,"
           " firmware_sha256 text,"
           " logic_sha256 text,"
           " stored timestamptz NOT NULL DEFAULT now())",
           "CREATE INDEX zevlink_records_serial ON zevlink_records (serial)",
           "CREATE INDEX zevlink_records_started ON zevlink_records (started)",
           "CREATE INDEX zevlink_records_host ON zevlink_records (host)",
           "CREATE INDEX zevlink_records_operator ON zevlink_records (operator)",
           "CREATE INDEX zevlink_records_firmware_sha256 ON zevlink_records (firmware_sha256)",
       }},
  };
  return steps;
}

// Taken for the length of `records init`'s transaction: two inits at once
// take turns instead of both creating the tables. Any constant will do
// that no other program on the server uses; this one spells "zevl".
constexpr const char* kInitLockKey = "2053469804";

const char kInsert[] =
    "INSERT INTO zevlink_records (id, record, serial, started, finished, host, port, operator, tool_version, exit,"
    " firmware_before, firmware_after, logic_before, logic_after, firmware_sha256, logic_sha256)"
    " VALUES ($1::uuid, $2::jsonb, $3, $4::timestamptz, $5::timestamptz, $6, $7, $8, $9, $10::integer,"
    " $11, $12, $13, $14, $15, $16)"
    " ON CONFLICT (id) DO NOTHING";

// libpq's messages end with a line end (sometimes two lines); one line
// reads better after our own words.
std::string OneLine(const char* message) {
  std::string text = message != nullptr ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  std::string line;
  for (char c : text) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && !line.empty() && line.back() == ' ') continue;
    line += c;
  }
  return line.empty() ? "no reason given" : line;
}

struct ResultHolder {
  PGresult* r = nullptr;
  ~ResultHolder() {
    if (r != nullptr) PQclear(r);
  }
};

}  // namespace

struct RecordDb::Impl {
  PGconn* conn = nullptr;
  ~Impl() { Close(); }
  void Close() {
    if (conn != nullptr) PQfinish(conn);
    conn = nullptr;
  }

  // Waits for the connection's socket; false when the deadline passed or
  // the socket is gone.
  bool Wait(bool forWriting, Clock::time_point deadline, std::string& error) {
    while (true) {
      const int fd = PQsocket(conn);
      if (fd < 0) {
        error = "the connection to the server is gone";
        return false;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        error = "the server did not answer within " + std::to_string(kRecordDbTimeoutSeconds) + " s";
        return false;
      }
      pollfd p{fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) {
        error = std::string("poll: ") + std::strerror(errno);
        return false;
      }
    }
  }

  // Runs one statement with its parameters (nullptr for NULL) within the
  // time limit. The result, or nullptr with `error`; after a time-out the
  // connection is dropped, since its state is no longer known.
  PGresult* Exec(const char* sql, const std::vector<const char*>& params, std::string& error) {
    if (conn == nullptr) {
      error = "not connected";
      return nullptr;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kRecordDbTimeoutSeconds);
    if (!PQsendQueryParams(conn, sql, static_cast<int>(params.size()), nullptr, params.data(), nullptr, nullptr,
                           0)) {
      error = OneLine(PQerrorMessage(conn));
      return nullptr;
    }
    int flushed;
    while ((flushed = PQflush(conn)) == 1) {
      if (!Wait(true, deadline, error)) return Drop();
      if (!PQconsumeInput(conn)) {
        error = OneLine(PQerrorMessage(conn));
        return Drop();
      }
    }
    if (flushed < 0) {
      error = OneLine(PQerrorMessage(conn));
      return Drop();
    }
    PGresult* last = nullptr;
    while (true) {
      while (PQisBusy(conn)) {
        if (!Wait(false, deadline, error)) {
          if (last != nullptr) PQclear(last);
          return Drop();
        }
        if (!PQconsumeInput(conn)) {
          error = OneLine(PQerrorMessage(conn));
          if (last != nullptr) PQclear(last);
          return Drop();
        }
      }
      PGresult* r = PQgetResult(conn);
      if (r == nullptr) break;
      // One statement gives one result; an error, if any, is the one to keep.
      if (last == nullptr || PQresultStatus(last) == PGRES_COMMAND_OK || PQresultStatus(last) == PGRES_TUPLES_OK) {
        if (last != nullptr) PQclear(last);
        last = r;
      } else {
        PQclear(r);
      }
    }
    if (last == nullptr) error = OneLine(PQerrorMessage(conn));
    return last;
  }

  PGresult* Drop() {
    Close();
    return nullptr;
  }

  // Runs a statement that returns nothing or rows; false with `error`
  // (the server's message) when it failed.
  bool Run(const char* sql, const std::vector<const char*>& params, std::string& error, ResultHolder* keep = nullptr) {
    ResultHolder holder;
    holder.r = Exec(sql, params, error);
    if (holder.r == nullptr) return false;
    const ExecStatusType status = PQresultStatus(holder.r);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
      error = OneLine(PQresultErrorMessage(holder.r));
      return false;
    }
    if (keep != nullptr) std::swap(keep->r, holder.r);
    return true;
  }
};

std::string RecordDbUnavailable() { return ""; }

std::string ConninfoRefusal(const std::string& conninfo, const std::string& source) {
  if (conninfo.empty()) return source + ": no connection string given";
  if (ConninfoHasPassword(conninfo)) return PasswordRefusal(source);
  // libpq reads it once more, as it will when connecting: what it finds
  // there is what counts. Its message on a string it cannot read may quote
  // the string, so it is not passed on.
  char* message = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &message);
  if (message != nullptr) PQfreemem(message);
  if (options == nullptr) {
    return source + ": libpq cannot read the connection string (give keyword=value pairs or a postgresql:// URI; "
                    "the string is not repeated here)";
  }
  bool password = false;
  for (PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::strcmp(o->keyword, "password") == 0 && o->val != nullptr) password = true;
  }
  PQconninfoFree(options);
  return password ? PasswordRefusal(source) : "";
}

int CurrentSchemaVersion() { return SchemaSteps().back().version; }

RecordDb::RecordDb() : m(std::make_unique<Impl>()) {}
RecordDb::~RecordDb() = default;

bool RecordDb::Connect(const std::string& conninfo, std::string& error) {
  m->Close();
  const std::string timeout = std::to_string(kRecordDbTimeoutSeconds);
  // The string is expanded in place of dbname; what follows it overrides
  // what it says, so no connection string can take the time limit away.
  const char* keys[] = {"dbname", "connect_timeout", "fallback_application_name", nullptr};
  const char* values[] = {conninfo.c_str(), timeout.c_str(), "zevlink-cli", nullptr};
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kRecordDbTimeoutSeconds);
  m->conn = PQconnectStartParams(keys, values, 1);
  if (m->conn == nullptr) {
    error = "out of memory";
    return false;
  }
  if (PQstatus(m->conn) == CONNECTION_BAD) {
    error = OneLine(PQerrorMessage(m->conn));
    m->Close();
    return false;
  }
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (state != PGRES_POLLING_OK) {
    if (state == PGRES_POLLING_FAILED) {
      error = OneLine(PQerrorMessage(m->conn));
      m->Close();
      return false;
    }
    if (!m->Wait(state == PGRES_POLLING_WRITING, deadline, error)) {
      m->Close();
      return false;
    }
    state = PQconnectPoll(m->conn);
  }
  if (PQsetnonblocking(m->conn, 1) != 0) {
    error = OneLine(PQerrorMessage(m->conn));
    m->Close();
    return false;
  }
  // The server's own limit as well: a statement that waits on a lock there
  // is ended there, and the connection stays usable.
  const std::string limit = timeout + "s";
  return m->Run("SELECT set_config('statement_timeout', $1, false)", {limit.c_str()}, error);
}

RecordDb::Put RecordDb::Insert(const DbRecord& r, std::string& error) {
  auto text = [](const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; };
  const std::string exitText = r.exitStatus ? std::to_string(*r.exitStatus) : std::string();
  const std::vector<const char*> params = {
      r.id.c_str(),         r.json.c_str(),          text(r.serial),         text(r.started),
      text(r.finished),     text(r.host),            text(r.port),           text(r.operatorName),
      text(r.toolVersion),  r.exitStatus ? exitText.c_str() : nullptr,   text(r.firmwareBefore),
      text(r.firmwareAfter), text(r.logicBefore),    text(r.logicAfter),     text(r.firmwareSha256),
      text(r.logicSha256)};
  ResultHolder result;
  result.r = m->Exec(kInsert, params, error);
  if (result.r == nullptr) return Put::kFailed;
  if (PQresultStatus(result.r) == PGRES_COMMAND_OK) {
    return std::strcmp(PQcmdTuples(result.r), "1") == 0 ? Put::kStored : Put::kAlreadyThere;
  }
  error = OneLine(PQresultErrorMessage(result.r));
  const char* state = PQresultErrorField(result.r, PG_DIAG_SQLSTATE);
  const std::string sqlState = state != nullptr ? state : "";
  if (sqlState == "42P01") error += " (run zevlink-cli records init first)";
  // Class 22 (data exception: a text the server cannot hold) and 23
  // (integrity) are about this record: the next one may well go in.
  if (sqlState.rfind("22", 0) == 0 || sqlState.rfind("23", 0) == 0) return Put::kRefused;
  return Put::kFailed;
}

bool RecordDb::ReadRecords(const std::optional<std::string>& serial,
                           const std::function<void(const std::string&)>& onRecord, std::string& error) {
  // Pages in the order of the key: each page starts after the last key of
  // the one before, which needs no transaction held open between them.
  constexpr const char* kPage =
      "SELECT id::text, record::text FROM zevlink_records"
      " WHERE ($1::text IS NULL OR serial = $1::text) AND id > $2::uuid ORDER BY id LIMIT 500";
  std::string after = "00000000-0000-0000-0000-000000000000";
  while (true) {
    ResultHolder page;
    if (!m->Run(kPage, {serial ? serial->c_str() : nullptr, after.c_str()}, error, &page)) {
      if (error.find("zevlink_records") != std::string::npos) error += " (run zevlink-cli records init first)";
      return false;
    }
    const int rows = PQntuples(page.r);
    for (int i = 0; i < rows; ++i) {
      onRecord(std::string(PQgetvalue(page.r, i, 1), static_cast<size_t>(PQgetlength(page.r, i, 1))));
    }
    if (rows == 0) return true;
    after = PQgetvalue(page.r, rows - 1, 0);
  }
}

bool RecordDb::InitSchema(int& from, std::string& error) {
  from = 0;
  if (!m->Run("BEGIN", {}, error)) return false;
  auto fail = [&] {
    std::string ignored;
    if (m->conn != nullptr) m->Run("ROLLBACK", {}, ignored);
    return false;
  };
  if (!m->Run("SELECT pg_advisory_xact_lock($1::bigint)", {kInitLockKey}, error)) return fail();
  ResultHolder exists;
  if (!m->Run("SELECT to_regclass('zevlink_schema') IS NOT NULL", {}, error, &exists)) return fail();
  if (PQntuples(exists.r) == 1 && std::strcmp(PQgetvalue(exists.r, 0, 0), "t") == 0) {
    ResultHolder version;
    if (!m->Run("SELECT version FROM zevlink_schema", {}, error, &version)) return fail();
    if (PQntuples(version.r) != 1) {
      error = "zevlink_schema holds " + std::to_string(PQntuples(version.r)) + " rows instead of one";
      return fail();
    }
    from = std::atoi(PQgetvalue(version.r, 0, 0));
  }
  const int to = CurrentSchemaVersion();
  if (from > to) {
    error = "the database's schema is version " + std::to_string(from) + ", newer than this zevlink-cli's (" +
            std::to_string(to) + "): use a newer zevlink-cli";
    return fail();
  }
  if (from == to) return m->Run("COMMIT", {}, error);
  for (const SchemaStep& step : SchemaSteps()) {
    if (step.version <= from) continue;
    for (const char* statement : step.statements) {
      if (!m->Run(statement, {}, error)) return fail();
    }
  }
  const std::string toText = std::to_string(to);
  const char* store = from == 0 ? "INSERT INTO zevlink_schema (version) VALUES ($1::integer)"
                                : "UPDATE zevlink_schema SET version = $1::integer";
  if (!m->Run(store, {toText.c_str()}, error)) return fail();
  return m->Run("COMMIT", {}, error);
}

}  // namespace zev::records
