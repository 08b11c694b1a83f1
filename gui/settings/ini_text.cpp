/*
 * Splits INI text into its raw lines and answers every lookup by scanning those lines again, so an
 * edit replaces or inserts one line and the rest is written back byte for byte. The constructor
 * notes whether the text ended in '\n' and whether any line ended in CR LF. Locate finds the first
 * matching section, its first matching key and its last non-blank line, and Get, Entries and Set
 * all build on it. Set keeps the file's CR LF style and quotes values that trimming would alter.
 * ParseProfileInt reads a signed decimal that wraps like a 32-bit word.
 */
#include "gui/settings/ini_text.h"

#include <cstdint>

#include "text/ascii.h"

namespace zev {

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Blanks include '\r', so the CR of a CR LF line is dropped before any parsing.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// "[name]" (blanks allowed around it) gives true and the name.
bool SectionHeader(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[') return false;
  // Only the first ']' ends the name: "[a]b" and "[a]]" both give section "a".
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

bool IsComment(const std::string& t) { return !t.empty() && (t.front() == ';' || t.front() == '#'); }

// "key=value" gives true with both; the value keeps what the writer quoted.
bool KeyLine(const std::string& line, std::string& key, std::string& value) {
  std::string t = Trim(line);
  // A line starting with '[' never yields a key, even when SectionHeader rejected it as
  // unterminated.
  if (t.empty() || IsComment(t) || t.front() == '[') return false;
  // The first '=' splits, so "a=b=c" gives key "a" and value "b=c".
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  if (key.empty()) return false;
  value = Trim(t.substr(eq + 1));
  // Only one pair of outer quotes is removed: a stored "\"\"x\"\"" reads back as "\"x\"".
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return true;
}

bool StorableOnOneLine(const std::string& s) {
  for (char c : s) {
    if (c == '\n' || c == '\r' || c == '\0') return false;
  }
  return true;
}

// Values read back trimmed and unquoted; quote those that would not survive.
std::string QuoteIfNeeded(const std::string& value) {
  if (value.empty()) return value;
  bool blankEdge = IsBlank(value.front()) || IsBlank(value.back());
  bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  // " lead" is stored as "\" lead\"", and "\"q\"" as "\"\"q\"\"", so trimming and one unquoting on
  // read give the original back; a lone quote has size 1 and stays bare.
  return blankEdge || quoted ? "\"" + value + "\"" : value;
}

}  // namespace

IniText::IniText(const std::string& content) {
  size_t start = 0;
  while (start < content.size()) {
    size_t nl = content.find('\n', start);
    // When the content ends in '\n' the loop stops with start at the end, so no empty last line is
    // added.
    if (nl == std::string::npos) {
      m_lines.push_back(content.substr(start));
      break;
    }
    std::string line = content.substr(start, nl - start);
    // One CR LF line anywhere is enough to make every line Set writes end in '\r'.
    if (!line.empty() && line.back() == '\r') m_crlf = true;
    m_lines.push_back(std::move(line));
    start = nl + 1;
  }
  // With the splitting above, Content rebuilds the input exactly: "a\n" becomes lines {"a"} plus
  // this flag, and "" gives no lines.
  m_finalNewline = !content.empty() && content.back() == '\n';
}

IniText::Located IniText::Locate(const std::string& section, const std::string& key) const {
  Located at{kNone, kNone, kNone};
  bool inside = false;
  for (size_t i = 0; i < m_lines.size(); ++i) {
    std::string name;
    if (SectionHeader(m_lines[i], name)) {
      if (inside) break;  // the first section of that name ends here
      if (EqualsIgnoringAsciiCase(name, section)) {
        inside = true;
        // lastLine starts at the header, so a key added to an empty section goes right after it.
        at.sectionLine = at.lastLine = i;
      }
      continue;
    }
    if (!inside) continue;
    // Blank lines do not move lastLine, so a new key goes before the blank lines that separate
    // sections; comments and junk lines do move it.
    if (!Trim(m_lines[i]).empty()) at.lastLine = i;
    std::string k, v;
    if (at.keyLine == kNone && KeyLine(m_lines[i], k, v) && EqualsIgnoringAsciiCase(k, key)) at.keyLine = i;
  }
  return at;
}

bool IniText::Get(const std::string& section, const std::string& key, std::string& value) const {
  // Trimmed names let " S " match "[S]", whose name SectionHeader also trims.
  Located at = Locate(Trim(section), Trim(key));
  if (at.keyLine == kNone) return false;
  std::string k;
  return KeyLine(m_lines[at.keyLine], k, value);
}

std::vector<std::pair<std::string, std::string>> IniText::Entries(const std::string& section) const {
  std::vector<std::pair<std::string, std::string>> out;
  // An empty key never matches, because KeyLine rejects empty keys; only the section is wanted.
  Located at = Locate(Trim(section), std::string());
  if (at.sectionLine == kNone) return out;
  // Stops at the next header of any name, the same end Locate uses.
  for (size_t i = at.sectionLine + 1; i < m_lines.size(); ++i) {
    std::string name, k, v;
    if (SectionHeader(m_lines[i], name)) break;
    if (KeyLine(m_lines[i], k, v)) out.emplace_back(k, v);
  }
  return out;
}

bool IniText::Set(const std::string& section, const std::string& key, const std::string& value) {
  std::string s = Trim(section), k = Trim(key);
  // A ']' would end the header early, an '=' would split the key elsewhere, and a key starting
  // with '[', ';' or '#' would not read back as a key.
  if (s.empty() || k.empty() || !StorableOnOneLine(s) || !StorableOnOneLine(k) || !StorableOnOneLine(value) ||
      s.find(']') != std::string::npos || k.find('=') != std::string::npos || k.front() == '[' || IsComment(k)) {
    return false;
  }
  std::string line = k + "=" + QuoteIfNeeded(value);
  if (m_crlf) line += '\r';
  Located at = Locate(s, k);
  if (at.keyLine != kNone) {
    m_lines[at.keyLine] = line;
  } else if (at.sectionLine != kNone) {
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at.lastLine + 1), line);
  } else {
    // A new section is preceded by a blank line unless the last line is already blank ("\r" counts
    // as blank).
    if (!m_lines.empty() && !Trim(m_lines.back()).empty()) m_lines.push_back(m_crlf ? "\r" : "");
    m_lines.push_back("[" + s + "]" + (m_crlf ? "\r" : ""));
    m_lines.push_back(line);
  }
  // Set always leaves a final newline: "[S]\na=1" becomes "[S]\na=1\nk=v\n".
  m_finalNewline = true;
  return true;
}

std::string IniText::Content() const {
  std::string out;
  for (size_t i = 0; i < m_lines.size(); ++i) {
    out += m_lines[i];
    if (i + 1 < m_lines.size() || m_finalNewline) out += '\n';
  }
  return out;
}

bool ParseProfileInt(const std::string& text, int& value) {
  std::string t = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  int64_t n = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    n = n * 10 + (t[i] - '0');
    // Checked after each digit, so n stays far inside int64_t; "4294967296" fails here.
    if (n > 4294967295LL) return false;
  }
  if (negative) n = -n;
  // "-2147483649" fails here, while -2147483648 is kept.
  if (n < INT32_MIN) return false;
  // Going through uint32_t wraps values above 2147483647: 4294967295 becomes -1.
  value = static_cast<int>(static_cast<uint32_t>(n));
  return true;
}

}  // namespace zev
