#pragma once
// What an audit of the records asks first: which record this is (a key a
// database can store once however often the record is sent), which run of
// the station it belongs to, on which machine and by whom.

#include <optional>
#include <string>

namespace zev::cli {

// The record's format: records written before members such as `id` and
// `format` were added are format 1.
constexpr int kRecordFormat = 2;

// A random UUID (version 4, variant 10xx) in lower-case 8-4-4-4-12 form,
// from the system's random source: two records must never share an id,
// whichever station wrote them.
std::string RandomUuid();

// Whether `text` is a UUID in the form RandomUuid writes.
bool IsUuidText(const std::string& text);

// The longest operator name a record takes, in bytes.
constexpr size_t kMaxOperatorBytes = 128;

// Why `name` cannot be the operator's name given by `source` ("--operator",
// "ZEVLINK_OPERATOR"); "" when it can.
std::string OperatorNameError(const std::string& source, const std::string& name);

// The machine's host name as UTF-8; "" when the system gives none.
std::string StationHostName();

// $ZEVLINK_OPERATOR as UTF-8; nullopt when it is unset or empty.
std::optional<std::string> OperatorFromEnvironment();

}  // namespace zev::cli
