/*
 * Writes and reads whole files as raw bytes for test fixtures. Both WriteFile overloads end in the
 * string writer, which first creates any missing parent folders.
 */
#include "tests/support/files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zev::testing {

void WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
  // Errors land in ec and are not checked; if a folder cannot be made, the open below fails
  // instead.
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& content) {
  WriteFile(path, std::string(content.begin(), content.end()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  // An unopened stream supplies no characters, so a missing file reads as an empty string.
  s << in.rdbuf();
  return s.str();
}

}  // namespace zev::testing
