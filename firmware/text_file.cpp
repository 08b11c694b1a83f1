/*
 * Reads a regular file through a 64 KiB buffer and hands it out one line at a time. Open must
 * succeed before the other calls. PeekByte refills the buffer only once it is used up, NextByte
 * consumes the byte PeekByte showed and advances the file position, and ReadLine builds lines from
 * the two. A read failure sticks: every later byte is a read error until Rewind or a new Open
 * clears it.
 */
#include "firmware/text_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace zev {

namespace {
constexpr int kEndOfFile = -1;
constexpr int kReadError = -2;
constexpr size_t kBufferSize = 65536;
}  // namespace

bool TextFile::Open(const std::string& path) {
  Close();
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_BINARY);
  if (fd < 0) return false;
  struct stat info {};
  // Directories, pipes and devices are refused, and st_size is kept only for a regular file.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_size = static_cast<uint64_t>(info.st_size);
  m_position = 0;
  m_buffer.resize(kBufferSize);
  m_bufferLength = 0;
  m_bufferPos = 0;
  m_error = false;
  return true;
}

void TextFile::Close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  m_bufferLength = 0;
  m_bufferPos = 0;
}

bool TextFile::Rewind() {
  if (m_fd < 0) return false;
  if (::lseek(m_fd, 0, SEEK_SET) != 0) {
    m_error = true;
    return false;
  }
  m_position = 0;
  m_bufferLength = 0;
  m_bufferPos = 0;
  m_error = false;
  return true;
}

int TextFile::PeekByte() {
  if (m_bufferPos < m_bufferLength) return m_buffer[m_bufferPos];
  if (m_error) return kReadError;
  for (;;) {
    const ssize_t n = ::read(m_fd, m_buffer.data(), m_buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      m_error = true;
      return kReadError;
    }
    m_bufferLength = static_cast<size_t>(n);
    m_bufferPos = 0;
    return n == 0 ? kEndOfFile : m_buffer[0];
  }
}

int TextFile::NextByte() {
  const int c = PeekByte();
  if (c >= 0) {
    ++m_bufferPos;
    ++m_position;
  }
  return c;
}

TextFile::Read TextFile::ReadLine(std::string& line, size_t limit) {
  line.clear();
  if (m_fd < 0) return Read::kError;
  if (limit < 2) return Read::kError;
  bool sawNul = false;
  size_t taken = 0;
  // At most limit - 1 bytes are taken per call: with limit 4 a line of 10 bytes comes back in
  // pieces of 3, 3, 3 and 1.
  while (taken + 1 < limit) {
    int c = NextByte();
    if (c == kReadError) {
      line.clear();
      return Read::kError;
    }
    if (c == kEndOfFile) break;
    // CR LF counts as one byte and leaves only the LF in the line; a lone CR stays in the line and
    // does not end it.
    if (c == '\r') {
      const int next = PeekByte();
      if (next == kReadError) {
        line.clear();
        return Read::kError;
      }
      if (next == '\n') c = NextByte();
    }
    ++taken;
    // After a NUL the bytes are still consumed and counted against the limit, but none is
    // appended, so the line ends just before the NUL.
    if (c == 0) sawNul = true;
    if (!sawNul) line += static_cast<char>(c);
    if (c == '\n') break;
  }
  // Only end of file before any byte gives kEnd; a last line without LF still gives kLine.
  if (taken == 0) return Read::kEnd;
  return Read::kLine;
}

}  // namespace zev
