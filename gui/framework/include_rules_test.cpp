// How the files of gui/ include each other, read from the sources: the parts
// form no circle, and <windows.h> stays in the *_win32.cpp files, out of
// every header the framework and its backends expose.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zev {
namespace {

namespace fs = std::filesystem;

const fs::path kRoot = ZEV_SOURCE_DIR;

struct Include {
  std::string name;
  bool quoted;  // "path/from/root.h" rather than <system.h>
};

// The #include lines of a file, in order. (No std::regex: GCC 12 warns
// falsely inside it under the sanitizers.)
std::vector<Include> IncludesOf(const std::string& file) {
  std::ifstream in(kRoot / file);
  std::vector<Include> out;
  std::string line;
  while (std::getline(in, line)) {
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') continue;
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 7, "include") != 0) continue;
    i = line.find_first_not_of(" \t", i + 7);
    if (i == std::string::npos || (line[i] != '"' && line[i] != '<')) continue;
    const char close = line[i] == '"' ? '"' : '>';
    size_t end = line.find(close, i + 1);
    if (end == std::string::npos) continue;
    out.push_back({line.substr(i + 1, end - i - 1), close == '"'});
  }
  return out;
}

// The headers and sources under gui/, as paths from the source root.
std::vector<std::string> GuiFiles() {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(kRoot / "gui")) {
    const std::string ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".h" || ext == ".cpp")) {
      out.push_back(fs::relative(e.path(), kRoot).generic_string());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// windows.h and the headers it is made of, which define the A/W macros, and
// the Windows headers that include it.
bool IsWindowsHeader(std::string name) {
  name = fs::path(name).filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::set<std::string> kOthers = {"commctrl.h", "commdlg.h", "shellapi.h", "shlobj.h",
                                                "objbase.h",  "ole2.h",    "tchar.h"};
  const bool winHeader = name.size() > 5 && name.compare(0, 3, "win") == 0 &&
                         name.compare(name.size() - 2, 2, ".h") == 0 &&
                         std::all_of(name.begin() + 3, name.end() - 2, [](unsigned char c) { return std::isalnum(c); });
  return winHeader || kOthers.count(name) != 0;
}

std::string PartOf(const std::string& file) { return fs::path(file).replace_extension().generic_string(); }

TEST(GuiIncludes, PartsFormNoCircle) {
  // A part is a header with its source; a part that includes itself is fine.
  std::map<std::string, std::set<std::string>> uses;
  for (const auto& file : GuiFiles()) {
    auto& out = uses[PartOf(file)];
    for (const auto& inc : IncludesOf(file)) {
      if (inc.quoted && inc.name.rfind("gui/", 0) == 0 && PartOf(inc.name) != PartOf(file)) {
        out.insert(PartOf(inc.name));
      }
    }
  }
  ASSERT_FALSE(uses["gui/framework/dialog"].empty()) << "no includes read under " << kRoot;
  std::map<std::string, int> state;  // 1: on the path being walked, 2: done
  std::vector<std::string> path;
  std::string circle;
  std::function<bool(const std::string&)> walk = [&](const std::string& part) {
    state[part] = 1;
    path.push_back(part);
    for (const auto& next : uses[part]) {
      if (state[next] == 1) {
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it) circle += *it + " -> ";
        circle += next;
        return true;
      }
      if (state[next] == 0 && walk(next)) return true;
    }
    path.pop_back();
    state[part] = 2;
    return false;
  };
  for (const auto& [part, _] : uses) {
    if (state[part] == 0 && walk(part)) break;
  }
  EXPECT_EQ(circle, "");
}

TEST(GuiIncludes, WindowsHeadersOnlyInWin32Sources) {
  std::vector<std::string> offenders;
  // Every header under gui/ is exposed to some program; so is every header
  // of the tree it includes, directly or not.
  std::vector<std::string> toVisit;
  for (const auto& file : GuiFiles()) {
    if (file.size() > 2 && file.compare(file.size() - 2, 2, ".h") == 0) {
      toVisit.push_back(file);
    } else if (file.find("_win32.") == std::string::npos) {
      for (const auto& inc : IncludesOf(file)) {
        if (IsWindowsHeader(inc.name)) offenders.push_back(file + " includes " + inc.name);
      }
    }
  }
  std::set<std::string> seen;
  while (!toVisit.empty()) {
    std::string header = toVisit.back();
    toVisit.pop_back();
    if (!seen.insert(header).second) continue;
    for (const auto& inc : IncludesOf(header)) {
      if (IsWindowsHeader(inc.name)) offenders.push_back(header + " includes " + inc.name);
      if (inc.quoted && fs::exists(kRoot / inc.name)) toVisit.push_back(inc.name);
    }
  }
  EXPECT_EQ(offenders, std::vector<std::string>{});
  // The walk did read the framework's headers.
  EXPECT_TRUE(seen.count("gui/framework/dialog.h"));
  EXPECT_TRUE(seen.count("resources/dialog_template.h"));
}

}  // namespace
}  // namespace zev
