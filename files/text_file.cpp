/*
 * Reads a regular file through a 64 KiB buffer that only PeekByte refills, and each refill passes
 * the whole block to the running SHA-256 and to the sink, if one is set, so every byte read since
 * Open or Rewind is hashed once. NextByte consumes the byte PeekByte shows and advances the
 * position. ReadLine builds lines from these bytes and folds CR LF into one '\n' while counting
 * both bytes. A read error sets m_error, which stays set until Rewind or Open clears it.
 */
#include "files/text_file.h"

namespace zev {

namespace {
constexpr int kEndOfFile = -1;
constexpr int kReadError = -2;
constexpr size_t kBufferSize = 65536;
}  // namespace

bool TextFile::Open(const std::string& path) {
  Close();
  if (!m_file.Open(path)) return false;
  m_position = 0;
  m_buffer.resize(kBufferSize);
  m_bufferLength = 0;
  m_bufferPos = 0;
  m_error = false;
  m_hash = Sha256();
  return true;
}

void TextFile::Close() {
  m_file.Close();
  m_bufferLength = 0;
  m_bufferPos = 0;
}

bool TextFile::Rewind() {
  if (!m_file.IsOpen()) return false;
  if (!m_file.Rewind()) {
    m_error = true;
    return false;
  }
  m_position = 0;
  m_bufferLength = 0;
  m_bufferPos = 0;
  m_error = false;
  m_hash = Sha256();
  return true;
}

std::string TextFile::ContentSha256() {
  if (!m_file.IsOpen() || m_error) return "";
  for (;;) {
    // Marking the buffer as used up makes PeekByte read and hash the next block. Buffered bytes
    // that were not yet consumed are dropped, so a later ReadLine finds the end.
    m_bufferPos = m_bufferLength;
    const int c = PeekByte();
    if (c == kEndOfFile) break;
    if (c == kReadError) return "";
  }
  // HexDigest spends the object it is called on, so it is called on a copy and m_hash stays whole.
  Sha256 copy = m_hash;
  return copy.HexDigest();
}

int TextFile::PeekByte() {
  if (m_bufferPos < m_bufferLength) return m_buffer[m_bufferPos];
  if (m_error) return kReadError;
  const int64_t n = m_file.Read(m_buffer.data(), m_buffer.size());
  if (n < 0) {
    m_error = true;
    return kReadError;
  }
  m_bufferLength = static_cast<size_t>(n);
  m_bufferPos = 0;
  m_hash.Add(m_buffer.data(), m_bufferLength);
  if (m_sink && m_bufferLength > 0) m_sink(m_buffer.data(), m_bufferLength);
  // A read of zero bytes means the end. For any other read, the block's first byte is shown but
  // not consumed.
  return n == 0 ? kEndOfFile : m_buffer[0];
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
  if (!m_file.IsOpen()) return Read::kError;
  if (limit < 2) return Read::kError;
  bool sawNul = false;
  size_t taken = 0;
  // At most limit - 1 bytes are taken. With limit 4, "abcdefg\n" comes out as "abc", "def" and
  // "g\n".
  while (taken + 1 < limit) {
    int c = NextByte();
    if (c == kReadError) {
      line.clear();
      return Read::kError;
    }
    if (c == kEndOfFile) break;
    if (c == '\r') {
      // Only an LF right after a CR is folded. The CR is replaced by the LF that NextByte
      // consumes, so the position moves on by two while the line gains one '\n'.
      const int next = PeekByte();
      if (next == kReadError) {
        line.clear();
        return Read::kError;
      }
      if (next == '\n') c = NextByte();
    }
    ++taken;
    if (c == 0) sawNul = true;
    // After a NUL, bytes are still consumed and counted but no longer appended, as a C string
    // would end at the NUL.
    if (!sawNul) line += static_cast<char>(c);
    if (c == '\n') break;
  }
  // taken is zero only when the first byte read was the end of the file.
  if (taken == 0) return Read::kEnd;
  return Read::kLine;
}

}  // namespace zev
