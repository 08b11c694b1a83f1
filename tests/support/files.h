#pragma once
// Small file helpers for fixtures written into temporary directories.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zev::testing {

// Writes the bytes as they are (no line-end translation), creating missing
// parent directories.
void WriteFile(const std::string& path, const std::string& content);
void WriteFile(const std::string& path, const std::vector<uint8_t>& content);
// The whole file, or an empty text when it cannot be read.
std::string ReadFile(const std::string& path);

// A named pipe at `path` that nobody writes to: an ordinary open of it for
// reading waits for a writer for ever. False when it cannot be made.
bool MakeFifo(const std::string& path);

// Paths a file reader must refuse at once, as it refuses a missing file.
struct NotARegularFile {
  const char* what;
  std::string path;
};
// A named pipe (`fifo`), a link to it, a directory (both made in `dir`) and
// /dev/null (a character device that would read as an empty file). Never
// /dev/zero or the like: accepted, those would be read for ever.
std::vector<NotARegularFile> NotRegularFiles(const std::string& dir, const std::string& fifo);

// Runs `call` on a thread of its own and gives it a generous while. False
// when it has not returned by then; a call caught in opening `fifo` is then
// let go (by opening the pipe at the other end until it returns), so that
// the test fails instead of hanging.
bool ReturnsInTime(const std::function<void()>& call, const std::string& fifo);

}  // namespace zev::testing
