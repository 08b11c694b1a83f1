#pragma once
// The system calls a RegularFile reads through, one set for POSIX and one
// for Windows (regular_file_posix.cpp, regular_file_win32.cpp). Paths are
// UTF-8, non-empty and without a zero byte. None of them waits, whatever
// the path names.

#include <cstddef>
#include <cstdint>
#include <string>

namespace zev::regular_file_os {

// Whether `path` names a regular file (through symbolic links), looked at
// without opening it.
bool NamesRegularFile(const std::string& path);

// Whether `path` names a directory (through symbolic links).
bool NamesDirectory(const std::string& path);

// Opens `path` for reading, not inherited by a child: a handle, or -1.
// What it opened may be anything; see CheckOpened.
int OpenForReading(const std::string& path);

// True, with the size, when what `handle` has open is a regular file; it
// is then ready for reads that wait for their bytes.
bool CheckOpened(int handle, uint64_t& size);

void Close(int handle);

// One read of at most `n` bytes (never more than a single call can
// report): the number read, 0 at the end, -1 on an error.
int64_t ReadSome(int handle, void* dest, size_t n);

bool SeekToStart(int handle);

}  // namespace zev::regular_file_os
