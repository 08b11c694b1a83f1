#pragma once
// The few system calls a ReplacementFile is made of, one set for POSIX and
// one for Windows (replacement_file_posix.cpp, replacement_file_win32.cpp).
// Paths are UTF-8. A call that fails returns false and puts the system's
// reason into `cause`; it is taken at once, before any later call can
// overwrite errno or the last error.

#include <cstddef>
#include <string>

namespace zev::replacement_file_os {

// Creates a new, empty file beside `path` whose name is `path` with a
// unique ending, opened for writing only by this process (not inherited by
// a child). On POSIX it gets the mode of the file it will replace, or the
// usual one when there is none yet.
bool CreateTemporary(const std::string& path, int& handle, std::string& temporary, std::string& cause);

// Writes all `n` bytes, in as many calls as it takes.
bool WriteAll(int handle, const char* data, size_t n, std::string& cause);

// Puts the file's bytes on disk and closes it. The handle is closed also
// when the flush fails; `cause` is then the first failure.
bool FlushAndClose(int handle, std::string& cause);

// Closes a handle whose file is being given up.
void Close(int handle);

// Gives `from` the name `to` in one step, replacing a file of that name.
bool RenameOver(const std::string& from, const std::string& to, std::string& cause);

// A rename is on disk only once the directory holding it is; where the
// system does not see to that itself, this waits until it is.
void SyncDirectory(const std::string& dir);

void Remove(const std::string& path);

}  // namespace zev::replacement_file_os
