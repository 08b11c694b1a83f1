#include "cli/status_printer.h"

namespace zev::cli {

void StatusPrinter::PrintProgress(const std::string& text, const std::string& phase, int percent) {
  if (m_terminal) {
    m_out << "\r\033[K" << text << std::flush;
    m_open = true;
    return;
  }
  const int tenth = percent / 10;
  if (phase == m_phase && tenth <= m_tenth) {
    // Written only if the phase ends here.
    m_owed = text != m_lastProgress ? text : std::string();
    return;
  }
  // A further step of the same phase makes the owed percentage moot; a new
  // phase first ends the one before at its last percentage.
  if (phase == m_phase) m_owed.clear();
  EndLine();
  m_phase = phase;
  m_tenth = tenth;
  m_lastProgress = text;
  m_out << text << '\n' << std::flush;
}

void StatusPrinter::Print(const std::string& text) {
  m_lastText = text;
  EndLine();
  m_phase.clear();
  m_tenth = -1;
  m_lastProgress.clear();
  m_out << text << '\n' << std::flush;
}

void StatusPrinter::ShowAttempt(int attempt, int attempts) {
  if (!m_terminal) return;
  m_out << "\r\033[K" << m_lastText << " attempt " << attempt << " of " << attempts << std::flush;
  m_open = true;
}

bool TerminalTakesEscapes(const char* term) {
  return term != nullptr && term[0] != '\0' && std::string(term) != "dumb";
}

void StatusPrinter::EndLine() {
  if (!m_owed.empty()) {
    m_out << m_owed << '\n' << std::flush;
    m_lastProgress = m_owed;
    m_owed.clear();
  }
  if (!m_open) return;
  m_out << '\n' << std::flush;
  m_open = false;
}

}  // namespace zev::cli
