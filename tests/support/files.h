#pragma once
// Small file helpers for fixtures written into temporary directories.

#include <cstdint>
#include <string>
#include <vector>

namespace zev::testing {

// Writes the bytes as they are (no line-end translation), creating missing
// parent directories.
void WriteFile(const std::string& path, const std::string& content);
void WriteFile(const std::string& path, const std::vector<uint8_t>& content);
// The whole file, or an empty text when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace zev::testing
