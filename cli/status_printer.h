#pragma once
// StatusLine texts on a terminal or in a log, as one box's run prints them.

#include <ostream>
#include <string>

namespace zev::cli {

// Prints StatusLine texts: one line each, except progress texts
// ("... ( 42% )"): on a terminal a run of them rewrites one line in place;
// elsewhere (a pipe, a log, a dumb terminal) the first of each step of ten
// percent gets a line, so a log holds a few lines per phase, not a hundred,
// and so does the last percentage a phase reached, where it ended or
// failed, so that the log ends each phase where the window did.
class StatusPrinter {
 public:
  StatusPrinter(std::ostream& out, bool terminal) : m_out(out), m_terminal(terminal) {}
  // A text that is not progress.
  void Print(const std::string& text);
  // A progress text: `percent` of the phase whose opening text is `phase`.
  void PrintProgress(const std::string& text, const std::string& phase, int percent);
  // On a terminal: the last text with "attempt 3 of 10" after it, in place
  // of what the line showed; elsewhere nothing (a log has the outcome).
  void ShowAttempt(int attempt, int attempts);
  // Ends a line left open by progress, and writes a phase's last
  // percentage that is still owed, before anything else is written.
  void EndLine();


 private:
  std::ostream& m_out;
  bool m_terminal;
  bool m_open = false;
  // The phase ("Logic: Verifying ...") and step of ten of the last progress
  // line written off a terminal.
  std::string m_phase;
  int m_tenth = -1;
  // Off a terminal: the last progress text of the phase, while it has no
  // line of its own yet, and the last progress line written.
  std::string m_owed;
  std::string m_lastProgress;
  // The last text that was not progress, for ShowAttempt.
  std::string m_lastText;
};

// True when a terminal of this TERM takes the escape that clears a line:
// not "dumb", and not unset.
bool TerminalTakesEscapes(const char* term);

}  // namespace zev::cli
