#pragma once
// The text of an INI settings file, kept line by line as it was found, so
// that changing one value leaves every other line (other sections, keys,
// comments, even junk) exactly as it was.

#include <string>
#include <utility>
#include <vector>

namespace zev {

class IniText {
 public:
  IniText() = default;
  explicit IniText(const std::string& content);

  // The first `key` of the first `section` (names compared without regard
  // to ASCII case, surrounding blanks ignored). False when absent.
  bool Get(const std::string& section, const std::string& key, std::string& value) const;
  // Every key of the first `section` that carries the name, in order.
  std::vector<std::pair<std::string, std::string>> Entries(const std::string& section) const;
  // Replaces the first such key, or adds it at the end of the section, or
  // adds the section at the end of the text. False (nothing changed) for
  // names or values that cannot be stored on one line.
  bool Set(const std::string& section, const std::string& key, const std::string& value);

  std::string Content() const;

 private:
  struct Located {
    size_t sectionLine;  // npos when the section is missing
    size_t keyLine;      // npos when the key is missing
    size_t lastLine;     // last line of the section that is not blank
  };
  Located Locate(const std::string& section, const std::string& key) const;

  std::vector<std::string> m_lines;  // without their '\n'
  bool m_finalNewline = false;
  bool m_crlf = false;
};

// A stored integer: decimal with optional sign and surrounding blanks,
// -2147483648 to 4294967295 (values above 2147483647 wrap as a 32-bit
// word does). False for anything else.
bool ParseProfileInt(const std::string& text, int& value);

}  // namespace zev
