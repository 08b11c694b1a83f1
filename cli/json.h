#pragma once
// A small JSON value with a writer and a reader. The writer escapes every
// control character and every byte that is not UTF-8, so texts from the box
// or from file names can never break the document. Header-only, so that the
// end-to-end tests can read the program's output with the same rules.

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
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

  // Object member by name; a null value when absent or not an object.
  const JsonValue& operator[](const std::string& key) const {
    static const JsonValue kNull;
    for (const auto& [k, v] : AsObject()) {
      if (k == key) return v;
    }
    return kNull;
  }
  bool Has(const std::string& key) const {
    for (const auto& [k, v] : AsObject()) {
      if (k == key) return true;
    }
    return false;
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
        const size_t n = Utf8SequenceLength(s, i);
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

  // The length of the well-formed UTF-8 sequence that starts at `i` (2 to
  // 4), or 0: overlong forms, surrogates and code points above U+10FFFF are
  // not well-formed.
  static size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return 0;
    }
    if (s.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return n;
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

  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind m_kind = Kind::kNull;
  bool m_bool = false;
  int64_t m_number = 0;
  std::string m_string;
  // Shared between copies: a copy of an array or object is a second handle
  // on the same container, which is what building a document needs.
  std::shared_ptr<Array> m_array;
  std::shared_ptr<Object> m_object;
};

// Reads one JSON document (integers only, as the writer produces them, plus
// surrounding white space). std::nullopt for anything malformed or trailing.
class JsonReader {
 public:
  static std::optional<JsonValue> Parse(const std::string& text) {
    JsonReader r(text);
    JsonValue v;
    if (!r.ReadValue(v, 0)) return std::nullopt;
    r.SkipSpace();
    if (r.m_pos != text.size()) return std::nullopt;
    return v;
  }

 private:
  explicit JsonReader(const std::string& text) : m_text(text) {}

  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (m_pos < m_text.size() &&
           (m_text[m_pos] == ' ' || m_text[m_pos] == '\n' || m_text[m_pos] == '\r' || m_text[m_pos] == '\t')) {
      ++m_pos;
    }
  }
  bool Literal(const char* word) {
    std::string w(word);
    if (m_text.compare(m_pos, w.size(), w) != 0) return false;
    m_pos += w.size();
    return true;
  }
  bool ReadString(std::string& out) {
    if (m_pos >= m_text.size() || m_text[m_pos] != '"') return false;
    ++m_pos;
    while (m_pos < m_text.size()) {
      unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (m_pos >= m_text.size()) return false;
      char e = m_text[m_pos++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (m_pos + 4 > m_text.size()) return false;
          uint32_t cp = 0;
          for (int k = 0; k < 4; ++k) {
            char h = m_text[m_pos++];
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= static_cast<uint32_t>(h - 'A' + 10);
            else return false;
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  bool ReadValue(JsonValue& v, int depth) {
    if (depth > kMaxDepth) return false;
    SkipSpace();
    if (m_pos >= m_text.size()) return false;
    char c = m_text[m_pos];
    if (c == 'n') {
      v = JsonValue();
      return Literal("null");
    }
    if (c == 't') {
      v = JsonValue(true);
      return Literal("true");
    }
    if (c == 'f') {
      v = JsonValue(false);
      return Literal("false");
    }
    if (c == '"') {
      std::string s;
      if (!ReadString(s)) return false;
      v = JsonValue(std::move(s));
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      bool negative = c == '-';
      if (negative) ++m_pos;
      size_t start = m_pos;
      int64_t n = 0;
      while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
        if (m_pos - start >= 18) return false;
        n = n * 10 + (m_text[m_pos++] - '0');
      }
      if (m_pos == start) return false;
      v = JsonValue(negative ? -n : n);
      return true;
    }
    if (c == '[') {
      ++m_pos;
      JsonValue arr = JsonValue::MakeArray();
      SkipSpace();
      if (m_pos < m_text.size() && m_text[m_pos] == ']') {
        ++m_pos;
        v = arr;
        return true;
      }
      while (true) {
        JsonValue item;
        if (!ReadValue(item, depth + 1)) return false;
        arr.Push(std::move(item));
        SkipSpace();
        if (m_pos >= m_text.size()) return false;
        if (m_text[m_pos] == ',') {
          ++m_pos;
          continue;
        }
        if (m_text[m_pos] != ']') return false;
        ++m_pos;
        v = arr;
        return true;
      }
    }
    if (c == '{') {
      ++m_pos;
      JsonValue obj = JsonValue::MakeObject();
      SkipSpace();
      if (m_pos < m_text.size() && m_text[m_pos] == '}') {
        ++m_pos;
        v = obj;
        return true;
      }
      while (true) {
        SkipSpace();
        std::string key;
        if (!ReadString(key)) return false;
        SkipSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != ':') return false;
        ++m_pos;
        JsonValue item;
        if (!ReadValue(item, depth + 1)) return false;
        obj.Set(key, std::move(item));
        SkipSpace();
        if (m_pos >= m_text.size()) return false;
        if (m_text[m_pos] == ',') {
          ++m_pos;
          continue;
        }
        if (m_text[m_pos] != '}') return false;
        ++m_pos;
        v = obj;
        return true;
      }
    }
    return false;
  }

  const std::string& m_text;
  size_t m_pos = 0;
};

}  // namespace zev::cli
