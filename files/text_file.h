#pragma once
// Line-by-line reading of a text file, giving the same lines, lengths and
// positions on every platform as a C library's text-mode reads: a CR LF
// pair is one line end ('\n') but the position counts it as two bytes, a
// lone CR stays an ordinary character, and a read returns at most limit - 1
// characters (the limit counts the terminating zero, as the C buffer did);
// the rest of a longer line comes with the next read.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "files/regular_file.h"
#include "files/sha256.h"

namespace zev {

class TextFile {
 public:
  enum class Read { kLine, kEnd, kError };

  TextFile() = default;
  ~TextFile() { Close(); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Opens an existing regular file for reading. False (nothing open) when
  // the path is empty, missing or unreadable, or names a directory, a pipe or
  // a device: those are refused without waiting.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_file.IsOpen(); }
  // Why the last Open or read failed, in the system's own words.
  const std::string& Error() const { return m_file.Error(); }

  // kLine with `line` holding what the read returned (the '\n' included when
  // the line ended within the limit); kEnd at the end of the file; kError
  // when the file could not be read. `line` is empty on kEnd and kError.
  // As in a zero-terminated line buffer, the text stops at a NUL byte
  // read from the file; the bytes after it still count for Position().
  Read ReadLine(std::string& line, size_t limit);

  // Bytes consumed so far.
  uint64_t Position() const { return m_position; }
  // Size in bytes at the time of opening.
  uint64_t Size() const { return m_file.Size(); }
  // Back to the start of the file.
  bool Rewind();

  // SHA-256 of the whole file as this open reads it: the bytes read so far
  // and the rest, read now through the same open (lines read afterwards
  // find the end). What a reader checked is then named exactly, even when
  // the name on disk has meanwhile been given to another file. "" when the
  // file could not be read to its end.
  std::string ContentSha256();

  // Every block read from the file from now on, those ContentSha256 reads
  // included, is handed to `sink` as well: a reader that takes only some of
  // the lines, folded and cut to its limit, can still look at every byte of
  // the file as this one open read it. Set it before the first read.
  void SetByteSink(std::function<void(const unsigned char* data, size_t n)> sink) { m_sink = std::move(sink); }

 private:
  int NextByte();  // 0..255, -1 at end, -2 on error
  int PeekByte();

  RegularFile m_file;
  uint64_t m_position = 0;
  std::vector<unsigned char> m_buffer;
  size_t m_bufferLength = 0;
  size_t m_bufferPos = 0;
  bool m_error = false;
  // Every byte read from the file since Open or Rewind.
  Sha256 m_hash;
  std::function<void(const unsigned char*, size_t)> m_sink;
};

}  // namespace zev
