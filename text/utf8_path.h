#pragma once
// Paths are UTF-8 text everywhere inside the tool. std::filesystem reads a
// narrow string in the system's code page on Windows, so every path crosses
// into and out of it as UTF-8 explicitly; on POSIX this changes nothing.

#include <filesystem>
#include <string>

namespace zev {

// A text that is not UTF-8 names no file: it becomes the empty path, which
// every lookup refuses, instead of an exception out of the conversion.
inline std::filesystem::path PathFromUtf8(const std::string& text) noexcept {
  try {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  } catch (const std::exception&) {
    return {};
  }
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace zev
