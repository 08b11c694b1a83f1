#include "gui/fltk/desktop_journal_fltk.h"

#include <cstdlib>

namespace zev::desktop {

Journal::~Journal() { Close(); }

bool Journal::Open(const std::string& path) {
  Close();
  // "e": the simulator and other children must not inherit the file.
  m_file = std::fopen(path.c_str(), "we");
  return m_file != nullptr;
}

void Journal::OpenFromEnvironment() {
  const char* path = std::getenv("ZEVLINK_JOURNAL");
  if (path == nullptr || *path == '\0') return;
  if (!Open(path)) std::fprintf(stderr, "zevlink: cannot write the journal file %s\n", path);
}

void Journal::Close() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
}

void Journal::Write(const std::vector<std::string>& fields) {
  if (m_file == nullptr) return;
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line += '\t';
    line += Escape(fields[i]);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), m_file);
  std::fflush(m_file);
}

std::string Journal::Escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zev::desktop
