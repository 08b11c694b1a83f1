#pragma once
// One JSON record as the record database takes it: the record's text, the
// key it is stored under, and the values of its indexed columns, read out
// of the record by the layer that knows its members (cli/record_columns).

#include <optional>
#include <string>

namespace zev::records {

struct DbRecord {
  // The key: a record sent twice is stored once under it. Always a UUID
  // in its text form.
  std::string id;
  // The record itself, one JSON object (without its line end).
  std::string json;
  // Empty optionals are stored as NULL.
  std::optional<std::string> serial;
  // ISO 8601 in UTC ("2024-05-01T09:30:00Z"); anything else is left NULL
  // rather than refused, so that a record never sticks for a column.
  std::optional<std::string> started, finished;
  std::optional<std::string> host, port, operatorName, toolVersion;
  std::optional<long long> exitStatus;
  std::optional<std::string> firmwareBefore, firmwareAfter, logicBefore, logicAfter;
  std::optional<std::string> firmwareSha256, logicSha256;
};

}  // namespace zev::records
