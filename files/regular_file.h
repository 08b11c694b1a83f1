#pragma once
// Reading a file whose name comes from the user, a settings field or a
// directory listing. Only a regular file is ever read: an ordinary open of a
// named pipe without a writer waits for ever, and a device either waits for
// input or never ends. Such a path is refused at once, as a missing file is.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zev {

class RegularFile {
 public:
  RegularFile() = default;
  ~RegularFile() { Close(); }
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // Opens `path` for reading when it names a regular file (through symbolic
  // links). False, with nothing open, when the path is empty or holds a zero
  // byte, is missing or unreadable, or names anything else: a directory, a
  // named pipe, a socket, a device. Never waits, whatever the path names.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_fd >= 0; }

  // Why the last Open or Read failed, in the system's own words ("No such
  // file or directory", "not a regular file"); "" after a good Open.
  const std::string& Error() const { return m_error; }

  // What kept the last Open from opening the file, for a caller to whom a
  // missing file is no failure, or who names a directory as such: nothing
  // by that name, a directory, something else that is no regular file, or
  // another cause (no access, a bad name); kNone after a good Open.
  enum class Refusal { kNone, kMissing, kDirectory, kNotRegular, kOther };
  Refusal OpenRefusal() const { return m_refusal; }

  // Size in bytes at the time of opening.
  uint64_t Size() const { return m_size; }

  // Reads until `n` bytes are in `dest` or the file ends: the number read
  // (0 at the end), or -1 on a read error or with nothing open.
  int64_t Read(void* dest, size_t n);

  // Back to the first byte.
  bool Rewind();

 private:
  int m_fd = -1;
  uint64_t m_size = 0;
  std::string m_error;
  Refusal m_refusal = Refusal::kNone;
};

}  // namespace zev
