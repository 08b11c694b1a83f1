// libFuzzer target: an INI file's text through IniText.
//
// Input: section NUL key NUL value NUL file text (pieces missing at the end
// count as empty).
//
// Checked beyond "no crash": an untouched text is given back byte for byte;
// Get agrees with Entries; a Set that succeeds reads back the value it
// stored, also after the text is saved and loaded again, and leaves every
// other section's entries alone; a Set that fails changes nothing; a stored
// integer reads back as itself.

#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "gui/settings/ini_text.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// The names of the first few "[name]" lines, as IniText compares them.
std::vector<std::string> SectionNames(const std::string& text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size() && names.size() < 8) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(start, end - start));
    const size_t close = line.find(']');
    if (line.size() >= 2 && line[0] == '[' && close != std::string::npos) {
      names.push_back(Trimmed(line.substr(1, close - 1)));
    }
    start = end + 1;
  }
  return names;
}

// Get gives the value of the first entry of the section with that key.
void CheckGetAgreesWithEntries(const zev::IniText& ini, const std::string& section) {
  std::map<std::string, std::string> first;
  for (const auto& [key, value] : ini.Entries(section)) {
    first.emplace(Lower(key), value);
    std::string got;
    ZEV_FUZZ_CHECK(ini.Get(section, key, got));
    ZEV_FUZZ_CHECK(got == first[Lower(key)]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces = zev::fuzz::SplitAtNul(data, size);
  // The file text keeps any further NUL bytes.
  std::string text;
  for (size_t i = 3; i < pieces.size(); ++i) text += (i > 3 ? std::string(1, '\0') : "") + pieces[i];
  pieces.resize(3);
  const std::string& section = pieces[0];
  const std::string& key = pieces[1];
  const std::string& value = pieces[2];

  zev::IniText ini(text);
  ZEV_FUZZ_CHECK(ini.Content() == text);
  const std::vector<std::string> sections = SectionNames(text);
  CheckGetAgreesWithEntries(ini, section);
  std::vector<std::vector<std::pair<std::string, std::string>>> before;
  for (const std::string& s : sections) {
    CheckGetAgreesWithEntries(ini, s);
    before.push_back(ini.Entries(s));
  }

  if (!ini.Set(section, key, value)) {
    ZEV_FUZZ_CHECK(ini.Content() == text);
  } else {
    std::string got;
    ZEV_FUZZ_CHECK(ini.Get(section, key, got) && got == value);
    const zev::IniText reloaded(ini.Content());
    ZEV_FUZZ_CHECK(reloaded.Get(section, key, got) && got == value);
    ZEV_FUZZ_CHECK(reloaded.Content() == ini.Content());
    CheckGetAgreesWithEntries(ini, section);
    for (size_t i = 0; i < sections.size(); ++i) {
      if (Lower(sections[i]) == Lower(Trimmed(section))) continue;
      ZEV_FUZZ_CHECK(ini.Entries(sections[i]) == before[i]);
    }
  }

  int number = 0;
  if (zev::ParseProfileInt(value, number)) {
    int again = 0;
    ZEV_FUZZ_CHECK(zev::ParseProfileInt(std::to_string(number), again) && again == number);
  }
  return 0;
}
