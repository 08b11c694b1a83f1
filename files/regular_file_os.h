#pragma once
// The system calls a RegularFile reads through, one set for POSIX and one
// for Windows (regular_file_posix.cpp, regular_file_win32.cpp). Paths are
// UTF-8.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zev::regular_file_os {

// Opens a non-empty `path` without a zero byte for reading when it names a
// regular file, and gives its size; false, with nothing left open,
// otherwise. Never waits, whatever the path names.
bool OpenRegular(const std::string& path, int& handle, uint64_t& size);

void Close(int handle);

// One read of at most `n` bytes (never more than a single call can
// report): the number read, 0 at the end, -1 on an error.
int64_t ReadSome(int handle, void* dest, size_t n);

bool SeekToStart(int handle);

}  // namespace zev::regular_file_os
