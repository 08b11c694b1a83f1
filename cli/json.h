#pragma once
// A small JSON value and its writer, for the records zevlink-cli writes.
// The writer escapes every control character and every byte that is not
// UTF-8, so texts from the box or from file names can never break the
// document.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "text/utf8.h"


namespace zev::cli {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  // Members in insertion order: a service record reads best in the order it was written.
  using Object = std::vector<std::pair<std::string, JsonValue>>;

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : m_kind(Kind::kBool), m_bool(b) {}
  JsonValue(int n) : m_kind(Kind::kNumber), m_number(n) {}
  JsonValue(int64_t n) : m_kind(Kind::kNumber), m_number(n) {}
  JsonValue(uint32_t n) : m_kind(Kind::kNumber), m_number(n) {}
  JsonValue(const char* s) : m_kind(Kind::kString), m_string(s) {}
  JsonValue(std::string s) : m_kind(Kind::kString), m_string(std::move(s)) {}
  JsonValue(Array a) : m_kind(Kind::kArray), m_array(std::make_shared<Array>(std::move(a))) {}
  JsonValue(Object o) : m_kind(Kind::kObject), m_object(std::make_shared<Object>(std::move(o))) {}

  static JsonValue MakeArray() { return JsonValue(Array{}); }
  static JsonValue MakeObject() { return JsonValue(Object{}); }

  bool IsNull() const { return m_kind == Kind::kNull; }
  bool IsBool() const { return m_kind == Kind::kBool; }
  bool IsNumber() const { return m_kind == Kind::kNumber; }
  // A number without a fraction or exponent (the reader keeps no others' values).
  bool IsInteger() const { return IsNumber() && !m_fraction; }
  // What the reader makes of a number with a fraction or an exponent.
  static JsonValue NonInteger() {
    JsonValue v(int64_t{0});
    v.m_fraction = true;
    return v;
  }
  // A number of `decimals` places written as `scaled` / 10^decimals stands
  // ("1.234" for 1234 and 3): durations to the millisecond and ratios,
  // written exactly as rounded rather than as a binary fraction.
  static JsonValue Fixed(int64_t scaled, int decimals) {
    JsonValue v(scaled);
    v.m_fraction = decimals > 0;
    v.m_decimals = decimals;
    return v;
  }
  bool IsString() const { return m_kind == Kind::kString; }
  bool IsArray() const { return m_kind == Kind::kArray; }
  bool IsObject() const { return m_kind == Kind::kObject; }

  bool AsBool() const { return IsBool() && m_bool; }
  int64_t AsNumber() const { return IsNumber() ? m_number : 0; }
  std::string AsString() const { return IsString() ? m_string : std::string(); }
  const Array& AsArray() const {
    static const Array kEmpty;
    return IsArray() ? *m_array : kEmpty;
  }
  const Object& AsObject() const {
    static const Object kEmpty;
    return IsObject() ? *m_object : kEmpty;
  }

  // Appends to an array / sets a member of an object (replacing one of the same name).
  void Push(JsonValue v) {
    if (IsArray()) m_array->push_back(std::move(v));
  }
  void Set(const std::string& key, JsonValue v) {
    if (!IsObject()) return;
    auto& obj = *m_object;
    for (auto& [k, old] : obj) {
      if (k == key) {
        old = std::move(v);
        return;
      }
    }
    obj.emplace_back(key, std::move(v));
  }

  std::string Serialize() const {
    std::string out;
    Write(out);
    return out;
  }

  // Bytes that are not well-formed UTF-8 (a serial number with a stray
  // byte, a file name in a legacy code page) are written one by one as
  // \u00XX: the document stays valid UTF-8, and the byte's value is still
  // there to read, which U+FFFD would lose.
  static void WriteString(std::string& out, const std::string& s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c >= 0x80) {
        const size_t n = WellFormedSequenceLength(s, i);
        if (n > 0) {
          out.append(s, i, n);
          i += n;
        } else {
          AppendEscape(out, c);
          ++i;
        }
        continue;
      }
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            AppendEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
    }
    out += '"';
  }

 private:
  static void AppendEscape(std::string& out, unsigned char c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\u%04x", c);
    out += buf;
  }

  void Write(std::string& out) const {
    if (IsNull()) {
      out += "null";
    } else if (IsBool()) {
      out += AsBool() ? "true" : "false";
    } else if (IsNumber() && m_decimals > 0) {
      WriteFixed(out);
    } else if (IsNumber()) {
      out += std::to_string(AsNumber());
    } else if (IsString()) {
      WriteString(out, AsString());
    } else if (IsArray()) {
      out += '[';
      bool first = true;
      for (const auto& v : AsArray()) {
        if (!first) out += ',';
        first = false;
        v.Write(out);
      }
      out += ']';
    } else {
      out += '{';
      bool first = true;
      for (const auto& [k, v] : AsObject()) {
        if (!first) out += ',';
        first = false;
        WriteString(out, k);
        out += ':';
        v.Write(out);
      }
      out += '}';
    }
  }

  void WriteFixed(std::string& out) const {
    // The magnitude as unsigned: the most negative value has no positive twin.
    const bool negative = m_number < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(m_number) : static_cast<uint64_t>(m_number);
    uint64_t unit = 1;
    for (int i = 0; i < m_decimals; ++i) unit *= 10;
    std::string fraction = std::to_string(magnitude % unit);
    fraction.insert(0, static_cast<size_t>(m_decimals) - fraction.size(), '0');
    if (negative) out += '-';
    out += std::to_string(magnitude / unit) + "." + fraction;
  }

  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind m_kind = Kind::kNull;
  bool m_bool = false;
  int64_t m_number = 0;
  bool m_fraction = false;
  int m_decimals = 0;
  std::string m_string;
  // Shared between copies: a copy of an array or object is a second handle
  // on the same container, which is what building a document needs.
  std::shared_ptr<Array> m_array;
  std::shared_ptr<Object> m_object;
};

}  // namespace zev::cli
