#pragma once
// Reading back the JSON records zevlink-cli writes (a record file of many
// runs). Strict: one document, nothing after it, nested at most a few
// levels, each member of an object once. The records hold whole numbers
// only: a number with a fraction or an exponent is read as 0 and is no
// integer (JsonValue::IsInteger), so that a reader can refuse it.

#include <optional>
#include <string>

#include "cli/json.h"

namespace zev::cli {

// The one document `text` holds, white space around it allowed; nullopt
// for anything else (malformed, cut off, nested too deep, text after it).
std::optional<JsonValue> ParseJsonText(const std::string& text);

// The member `key` of an object; a null value when there is none.
const JsonValue& Member(const JsonValue& object, const std::string& key);
// Whether the object has a member `key` (of any value, null included).
bool HasMember(const JsonValue& object, const std::string& key);

}  // namespace zev::cli
