#pragma once
// The S-record writers of common tool chains (binutils' objcopy, srecord's
// srec_cat), run through the shell, so that tests read image files exactly as
// those tools write them rather than as our own writer would. POSIX only.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace zev::testing {

// True when `program` can be run from the PATH.
inline bool HaveTool(const std::string& program) {
  const std::string probe = "command -v '" + program + "' >/dev/null 2>&1";
  return std::system(probe.c_str()) == 0;
}

// Runs `command` through the shell; true when it exits 0. `output` gets
// what it printed, standard error included, for the failure message.
inline bool RunTool(const std::string& command, std::string& output) {
  output.clear();
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return false;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, p) != nullptr) output += buffer;
  return pclose(p) == 0;
}

// The longest line of `text`, its line end ('\n', and a '\r' before it) not
// counted: shows that a tool really wrote the long records a test is after.
inline size_t LongestLine(const std::string& text) {
  size_t longest = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t length = end - start;
    if (length > 0 && text[end - 1] == '\r') --length;
    if (length > longest) longest = length;
    start = end + 1;
  }
  return longest;
}

}  // namespace zev::testing
