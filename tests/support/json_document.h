#pragma once
// JSON as the tests read it: with nlohmann-json, a reader that shares no
// code with the program's writer, so a fault in the writer cannot hide
// behind the same fault in a reader of our own. Members keep the order the
// record was written in.

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>

namespace zev::testing {

using JsonDocument = nlohmann::ordered_json;

// The one JSON document `text` holds (white space around it allowed), or
// std::nullopt when it holds anything else: nothing, a malformed or cut-off
// document, text after it, or a string that is not well-formed UTF-8.
inline std::optional<JsonDocument> ParseJson(const std::string& text) {
  JsonDocument doc = JsonDocument::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// The last element of an array. Where there is none (no array, an empty
// one) it throws, which fails the test, where back() would be undefined.
inline const JsonDocument& LastElement(const JsonDocument& array) {
  if (!array.is_array() || array.empty()) throw std::out_of_range("no last element in " + array.dump());
  return array.back();
}

}  // namespace zev::testing
