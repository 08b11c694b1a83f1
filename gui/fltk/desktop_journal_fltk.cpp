#include "gui/fltk/desktop_journal_fltk.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace zev::desktop {

Journal::~Journal() { Close(); }

bool Journal::Open(const std::string& path) {
  Close();
  // Close-on-exec: the simulator and other children must not inherit the
  // file. Non-blocking open: a named pipe nobody reads refuses at once
  // instead of holding the window before it is shown; writes block again.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (m_file = ::fdopen(fd, "w")) == nullptr) {
    ::close(fd);
    return false;
  }
  return true;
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
