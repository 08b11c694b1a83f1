#pragma once
// Keys typed on the terminal while a watch runs, one at a time as they are
// typed (no Enter needed, not echoed). The terminal's own mode is given back
// on every way out: when the reader ends, and, through
// RestoreTerminalForExit, when a signal ends the process at once.

#include <chrono>
#include <optional>

namespace zev::cli {

class TerminalKeys {
 public:
  TerminalKeys() = default;
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;
  ~TerminalKeys();

  // Starts reading standard input key by key; false (and nothing changed)
  // when standard input is not a terminal or will not take the mode.
  bool Start();
  // The next key typed within `wait`; nullopt when none came, or when the
  // terminal has gone (then every later call returns at once).
  std::optional<char> Next(std::chrono::milliseconds wait);
  // Gives the terminal its mode back; reading ends.
  void Stop();

 private:
  bool m_started = false;
  bool m_ended = false;
};

// Async-signal-safe: gives the terminal back the mode it had before
// TerminalKeys changed it (nothing when none is changed), for a process
// about to end without unwinding.
void RestoreTerminalForExit();

}  // namespace zev::cli
