#pragma once
// The maintenance files' directory a test names for everything it runs in
// its own process, through the variable a user sets ($ZEVLINK_FILES): the
// window and the command line look it up themselves when they start.

#include <cstdlib>
#include <string>

namespace zev::testing {

// "" removes the variable again.
inline void SetFilesEnvironment(const std::string& dir) {
#ifdef _WIN32
  _putenv_s("ZEVLINK_FILES", dir.c_str());
#else
  if (dir.empty()) {
    ::unsetenv("ZEVLINK_FILES");
  } else {
    ::setenv("ZEVLINK_FILES", dir.c_str(), 1);
  }
#endif
}

}  // namespace zev::testing
