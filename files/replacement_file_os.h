#pragma once
// The system calls a ReplacementFile is made of, one set for POSIX and one
// for Windows (replacement_file_posix.cpp, replacement_file_win32.cpp).
// Paths are UTF-8. Apart from RenameOver, a call that fails leaves its
// reason in errno.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zev::replacement_file_os {

// Creates a new, empty file beside `path` whose name is `path` with a
// unique ending (on POSIX ".tmp-<pid>-" and six random characters), open for writing and not inherited by a child: a handle
// (with the name in `temporary`), or -1. On POSIX it gets the mode of the
// file it will replace, or the usual one when there is none yet.
int CreateTemporary(const std::string& path, std::string& temporary);

// One write of at most `n` bytes (never more than a single call can
// report): the number written, or -1.
int64_t WriteSome(int handle, const char* data, size_t n);

// Puts the bytes written so far on disk.
bool Flush(int handle);

bool Close(int handle);

// Gives `from` the name `to` in one step, replacing a file of that name.
// False, with the system's reason in `cause`, when it cannot.
bool RenameOver(const std::string& from, const std::string& to, std::string& cause);

// A rename is on disk only once the directory holding it is; where the
// system does not see to that itself, this waits until it is.
void SyncDirectory(const std::string& dir);

void Remove(const std::string& path);

// Removes the temporary files for `base` in `dir` that no writer will
// rename any more: their writer is gone, or they are too old to be anyone's.
// Only a best effort: what cannot be removed now is tried again next time.
void RemoveAbandoned(const std::string& dir, const std::string& base);

}  // namespace zev::replacement_file_os
