#pragma once
// The wait of an appending writer for a lock another program holds, shared
// by the POSIX and the Windows append.

#include <chrono>
#include <string>

#include "files/appended_line.h"

namespace zev {

class LockWait {
 public:
  explicit LockWait(const AppendWait& wait) : m_wait(wait) {}
  // Called each time the lock (or the file) was found taken: sleeps a short
  // while before the next try. The first call starts the wait and says so
  // through the wait's onWait. False, with the cause in `why`, once the
  // wait is over (its limit passed, or it was stopped).
  bool Pause(std::string& why);

 private:
  const AppendWait& m_wait;
  bool m_started = false;
  std::chrono::steady_clock::time_point m_deadline;
};

}  // namespace zev
