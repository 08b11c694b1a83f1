#include "records/conninfo.h"

#include <cctype>
#include <optional>

namespace zev::records {

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// libpq decodes %XX in every part of a URI, keywords of its query included.
// nullopt for a broken escape, which libpq refuses.
std::optional<std::string> PercentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool UriHasPassword(const std::string& uri) {
  const size_t schemeEnd = uri.find("://");
  size_t start = schemeEnd == std::string::npos ? uri.size() : schemeEnd + 3;
  // The user part ends at the first '@' before the host list and path;
  // libpq looks no further than the first '/' or '?' for it.
  const size_t authorityEnd = uri.find_first_of("/?", start);
  const std::string authority = uri.substr(start, authorityEnd == std::string::npos ? std::string::npos
                                                                                     : authorityEnd - start);
  if (const size_t at = authority.find('@'); at != std::string::npos) {
    if (authority.substr(0, at).find(':') != std::string::npos) return true;
  }
  const size_t query = uri.find('?', start);
  if (query == std::string::npos) return false;
  size_t pos = query + 1;
  while (pos <= uri.size()) {
    size_t end = uri.find('&', pos);
    if (end == std::string::npos) end = uri.size();
    const std::string param = uri.substr(pos, end - pos);
    const size_t eq = param.find('=');
    const std::optional<std::string> key = PercentDecoded(param.substr(0, eq));
    // A keyword that cannot be read may be anything: better refused.
    if (!key || *key == "password") return true;
    pos = end + 1;
  }
  return false;
}

// The key=value form as libpq reads it: keywords and values apart by '='
// with white space around it allowed, values bare or in single quotes, a
// backslash taking the next character as it is.
bool KeywordsHavePassword(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (true) {
    while (i < n && IsSpace(s[i])) ++i;
    if (i >= n) return false;
    std::string key;
    while (i < n && !IsSpace(s[i]) && s[i] != '=') key += s[i++];
    while (i < n && IsSpace(s[i])) ++i;
    if (key == "password") return true;
    if (i >= n || s[i] != '=') return false;  // libpq refuses it; nothing after it is read
    ++i;
    while (i < n && IsSpace(s[i])) ++i;
    if (i < n && s[i] == '\'') {
      ++i;
      while (i < n && s[i] != '\'') {
        if (s[i] == '\\' && i + 1 < n) ++i;
        ++i;
      }
      if (i >= n) return false;  // unterminated: refused by libpq
      ++i;
    } else {
      while (i < n && !IsSpace(s[i])) {
        if (s[i] == '\\' && i + 1 < n) ++i;
        ++i;
      }
    }
  }
}

}  // namespace

bool ConninfoHasPassword(const std::string& conninfo) {
  if (StartsWith(conninfo, "postgresql://") || StartsWith(conninfo, "postgres://")) return UriHasPassword(conninfo);
  return KeywordsHavePassword(conninfo);
}

std::string PasswordRefusal(const std::string& source) {
  return source +
         ": the connection string holds a password, which would show in the process list and the shell's history: "
         "keep it in libpq's password file (~/.pgpass, or the file PGPASSFILE names) or in a service file "
         "(pg_service.conf, or the file PGSERVICEFILE names) and leave it out of the connection string";
}

}  // namespace zev::records
