#include "files/lock_wait.h"

#include <algorithm>
#include <thread>

namespace zev {

namespace {

// Short enough that a stop ends the wait at once as far as a user can
// tell; long enough that the tries cost nothing.
constexpr std::chrono::milliseconds kRetryPause{50};

}  // namespace

std::string LockWaitLimitText(std::chrono::milliseconds limit) {
  const long long ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

bool LockWait::Pause(std::string& why) {
  const auto now = std::chrono::steady_clock::now();
  if (!m_started) {
    m_started = true;
    m_deadline = now + m_wait.limit;
    if (m_wait.onWait) m_wait.onWait();
  }
  if (m_wait.stop != nullptr && m_wait.stop->load()) {
    why = "locked by another program, and the wait for it was stopped";
    return false;
  }
  if (now >= m_deadline) {
    why = "locked by another program for more than " + LockWaitLimitText(m_wait.limit);
    return false;
  }
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(m_deadline - now, kRetryPause));
  return true;
}

}  // namespace zev
