#pragma once
// Writing a file that replaces `path` only as a whole. The bytes go to a
// temporary file beside it, which takes the name once it is complete and on
// disk: until then a file of that name stays as it was, and a writer that
// is given up (or fails) removes its temporary file again. So a reader of
// `path` sees the old file or the new one, never a half-written one.

#include <cstddef>
#include <string>

namespace zev {

class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { Abandon(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Creates the temporary file in the directory of `path`. False, with
  // Error() saying why, when it cannot be created there.
  bool Open(const std::string& path);
  // False, with Error(), when the bytes could not be written; the file then
  // stays open until Abandon, but Commit refuses it.
  bool Write(const void* data, size_t n);
  // Flushes the temporary file to disk and renames it to `path`. False,
  // with Error(), when either fails: then the temporary file is gone and
  // `path` is as it was before Open.
  bool Commit();
  // Closes and removes the temporary file, if one is open.
  void Abandon();

  // Whether Open(path) would succeed as things are now: "" when it would,
  // else Error() as Open would give it. The temporary file the question
  // takes is removed again before it returns.
  static std::string WhyNotReplaceable(const std::string& path);

  // Removes the temporary files beside `path` that writers killed before
  // their Commit left behind (on POSIX, where a temporary name tells its
  // writer). A writer still at work keeps its file. Only a best effort.
  static void RemoveAbandoned(const std::string& path);

  bool IsOpen() const { return m_handle >= 0; }
  const std::string& Error() const { return m_error; }
  // The temporary file's path while one is open.
  const std::string& TemporaryPath() const { return m_temporary; }

 private:
  void Fail(const std::string& what, const std::string& cause);

  long long m_handle = -1;  // a descriptor on POSIX, a CRT descriptor on Windows
  bool m_failed = false;
  std::string m_path;
  std::string m_temporary;
  std::string m_error;
};

}  // namespace zev
