/*
 * A recursive-descent parser for JSON, reading over a string it holds by reference with one
 * cursor. Document parses one value and then demands the end of the text. Value looks at the first
 * byte and hands off to Object, Array, String, the three words, or Number. Each container passes a
 * depth one higher to its members, so nesting past kMaxDepth fails instead of recursing on.
 * Objects refuse a repeated key, numbers keep only integers, and strings decode every escape,
 * including surrogate pairs. Member and HasMember search an object's members in order.
 */
#include "cli/json_reader.h"

#include <cstdint>

#include "text/utf8.h"

namespace zev::cli {

namespace {

// Records nest three levels; anything far deeper is not one of ours, and
// must not run the reader out of stack.
constexpr int kMaxDepth = 32;

class Reader {
 public:
  // The text is held by reference, so it must outlive the Reader; ParseJsonText keeps both within
  // one expression.
  explicit Reader(const std::string& text) : m_text(text) {}

  std::optional<JsonValue> Document() {
    std::optional<JsonValue> v = Value(0);
    SkipSpace();
    // White space after the value is allowed, but anything else left over, such as the x in
    // {"a":1} x, fails the whole document.
    if (!v || m_pos != m_text.size()) return std::nullopt;
    return v;
  }

 private:
  void SkipSpace() {
    // Only these four JSON white-space bytes are skipped; a form feed or other control byte
    // between tokens stops the parse.
    while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\n' ||
                                     m_text[m_pos] == '\r')) {
      ++m_pos;
    }
  }
  bool Take(char c) {
    if (m_pos < m_text.size() && m_text[m_pos] == c) {
      ++m_pos;
      return true;
    }
    return false;
  }
  bool Word(const char* w) {
    const std::string word(w);
    // Matches a prefix only: "nul" fails all three words and falls through to Number, which
    // rejects it for lack of digits.
    if (m_text.compare(m_pos, word.size(), word) != 0) return false;
    m_pos += word.size();
    return true;
  }

  std::optional<JsonValue> Value(int depth) {
    // The top value is at depth 0, so a value at depth 33 is refused.
    if (depth > kMaxDepth) return std::nullopt;
    SkipSpace();
    if (m_pos >= m_text.size()) return std::nullopt;
    const char c = m_text[m_pos];
    if (c == '{') return Object(depth);
    if (c == '[') return Array(depth);
    if (c == '"') {
      std::optional<std::string> s = String();
      if (!s) return std::nullopt;
      return JsonValue(*s);
    }
    if (Word("null")) return JsonValue();
    if (Word("true")) return JsonValue(true);
    if (Word("false")) return JsonValue(false);
    return Number();
  }

  std::optional<JsonValue> Object(int depth) {
    // Skips the opening brace Value already saw.
    ++m_pos;
    JsonValue o = JsonValue::MakeObject();
    SkipSpace();
    if (Take('}')) return o;
    while (true) {
      SkipSpace();
      // String requires a quote, so an unquoted key fails here, and so does the '}' after a
      // trailing comma.
      std::optional<std::string> key = String();
      if (!key) return std::nullopt;
      SkipSpace();
      if (!Take(':')) return std::nullopt;
      std::optional<JsonValue> v = Value(depth + 1);
      if (!v) return std::nullopt;
      // Which of two values of one member counts is anyone's guess: the
      // document says nothing certain.
      for (const auto& member : o.AsObject()) {
        // Each new key is checked against every earlier one, so the work grows with the square of
        // the member count.
        if (member.first == *key) return std::nullopt;
      }
      o.Set(*key, *v);
      SkipSpace();
      if (Take('}')) return o;
      if (!Take(',')) return std::nullopt;
    }
  }

  std::optional<JsonValue> Array(int depth) {
    ++m_pos;
    JsonValue a = JsonValue::MakeArray();
    SkipSpace();
    if (Take(']')) return a;
    while (true) {
      // Value skips leading space, but nothing else lets two values stand together, so "[1 2]"
      // fails at the comma.
      std::optional<JsonValue> v = Value(depth + 1);
      if (!v) return std::nullopt;
      a.Push(*v);
      SkipSpace();
      if (Take(']')) return a;
      if (!Take(',')) return std::nullopt;
    }
  }

  std::optional<JsonValue> Number() {
    const size_t start = m_pos;
    Take('-');
    size_t digits = 0;
    int64_t n = 0;
    bool overflow = false;
    while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') {
      // The test comes before multiplying, so n * 10 + 9 never exceeds INT64_MAX. Digits keep
      // being consumed after overflow, so the cursor still ends past the number.
      if (n > (INT64_MAX - 9) / 10) overflow = true;
      if (!overflow) n = n * 10 + (m_text[m_pos] - '0');
      ++m_pos;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    bool whole = true;
    if (Take('.')) {
      whole = false;
      size_t fraction = 0;
      while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos, ++fraction;
      if (fraction == 0) return std::nullopt;
    }
    if (Take('e') || Take('E')) {
      whole = false;
      // The exponent sign is optional: at most one of '+' or '-'.
      if (!Take('+')) Take('-');
      size_t exponent = 0;
      while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9') ++m_pos, ++exponent;
      if (exponent == 0) return std::nullopt;
    }
    // Overflow wins over a fraction or exponent: such a number is refused, not read as a
    // non-integer.
    if (overflow) return std::nullopt;
    // The digits are dropped: the result is 0, marked as no integer.
    if (!whole) return JsonValue::NonInteger();
    // The leading '-' was consumed by Take, so the sign is read back from the number's first byte.
    return JsonValue(m_text[start] == '-' ? -n : n);
  }

  std::optional<uint32_t> Hex4() {
    // Four bytes must remain, or the escape is cut off.
    if (m_pos + 4 > m_text.size()) return std::nullopt;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_pos++];
      // Shifting before each digit builds the value high nibble first: "00e9" gives 0xE9.
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return std::nullopt;
    }
    return v;
  }

  std::optional<std::string> String() {
    if (!Take('"')) return std::nullopt;
    std::string out;
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos++];
      if (c == '"') return out;
      // A raw control byte inside a string is refused; the writer always escapes those.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        // Other bytes, including those of 0x80 and above, are copied as they stand.
        out += c;
        continue;
      }
      if (m_pos >= m_text.size()) return std::nullopt;
      const char e = m_text[m_pos++];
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
          std::optional<uint32_t> cp = Hex4();
          if (!cp) return std::nullopt;
          if (*cp >= 0xD800 && *cp < 0xDC00 && Word("\\u")) {
            std::optional<uint32_t> low = Hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
          } else if (*cp >= 0xD800 && *cp <= 0xDFFF) {
            // A lone surrogate: the writer gives a stray byte as \u00XX, never this.
            return std::nullopt;
          }
          AppendUtf8(out, *cp);
          break;
        }
        default:
          return std::nullopt;
      }
    }
    // The text ended before the closing quote.
    return std::nullopt;
  }

  const std::string& m_text;
  size_t m_pos = 0;
};

}  // namespace

// The temporary Reader lives until the end of this full expression, which covers the whole parse.
std::optional<JsonValue> ParseJsonText(const std::string& text) { return Reader(text).Document(); }

bool HasMember(const JsonValue& object, const std::string& key) {
  // A value that is no object gives an empty member list through AsObject, so the answer is false.
  for (const auto& member : object.AsObject()) {
    if (member.first == key) return true;
  }
  return false;
}

// The reference points either into the object's shared member list or to a static null, so it
// stays valid as long as that list does.
const JsonValue& Member(const JsonValue& object, const std::string& key) {
  static const JsonValue kNull;
  for (const auto& [k, v] : object.AsObject()) {
    if (k == key) return v;
  }
  return kNull;
}

}  // namespace zev::cli
