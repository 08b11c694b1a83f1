#include "cli/terminal_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zev::cli {

namespace {

// The mode to give back; read by a signal handler, so it is written before
// the flag that says it is there.
termios g_saved{};
std::atomic<bool> g_changed{false};

}  // namespace

void RestoreTerminalForExit() {
  if (g_changed.load()) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

TerminalKeys::~TerminalKeys() { Stop(); }

bool TerminalKeys::Start() {
  if (m_started || g_changed.load()) return false;
  termios mode{};
  if (::isatty(STDIN_FILENO) != 1 || ::tcgetattr(STDIN_FILENO, &mode) != 0) return false;
  // A run started in the background must not change the terminal of the
  // job in front (the system would stop it for trying); it takes no keys.
  // (A terminal that is not the process's controlling one has no job in front.)
  const pid_t front = ::tcgetpgrp(STDIN_FILENO);
  if (front != -1 && front != ::getpgrp()) return false;
  g_saved = mode;
  // Keys one by one and unechoed; ISIG stays, so Ctrl-C is still the
  // stop request the signal handler knows.
  mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  g_changed.store(true);
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) {
    g_changed.store(false);
    return false;
  }
  m_started = true;
  return true;
}

std::optional<char> TerminalKeys::Next(std::chrono::milliseconds wait) {
  if (!m_started || m_ended) return std::nullopt;
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  const int ready = ::poll(&fd, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return std::nullopt;
  if ((fd.revents & POLLIN) == 0) {
    // Hung up or gone: no key will ever come.
    m_ended = true;
    return std::nullopt;
  }
  char key = 0;
  const ssize_t n = ::read(STDIN_FILENO, &key, 1);
  if (n == 1) return key;
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) m_ended = true;
  return std::nullopt;
}

void TerminalKeys::Stop() {
  if (!m_started) return;
  m_started = false;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
  g_changed.store(false);
}

}  // namespace zev::cli
