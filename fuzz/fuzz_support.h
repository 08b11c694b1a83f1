#pragma once
// Shared by the fuzz targets (*_fuzz.cpp beside the code they exercise): a
// check that stops the run loudly, and a private scratch directory for the
// parsers that only read from a path.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// An invariant the code under test must keep for any input; a violation
// aborts, which libFuzzer reports as a crash and keeps the input.
#define ZEV_FUZZ_CHECK(cond)                                                                     \
  do {                                                                                           \
    if (!(cond)) {                                                                               \
      std::fprintf(stderr, "invariant broken: %s (%s:%d)\n", #cond, __FILE__, __LINE__);         \
      std::abort();                                                                              \
    }                                                                                            \
  } while (0)

namespace zev::fuzz {

// A directory of this process's own under $TMPDIR, made on first use and
// removed when the run ends normally.
inline const std::string& ScratchDir() {
  // Never destroyed: the removal at exit runs after static destructors.
  static const std::string* const dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zevfuzz.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    auto* made = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ScratchDir(), ignored);
    });
    return made;
  }();
  return *dir;
}

// Replaces the file's contents with exactly these bytes.
inline void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
}

// The input cut at every NUL byte: argument lists and several texts in one
// input. There is always at least one piece.
inline std::vector<std::string> SplitAtNul(const uint8_t* data, size_t size) {
  std::vector<std::string> pieces(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      pieces.emplace_back();
    } else {
      pieces.back() += static_cast<char>(data[i]);
    }
  }
  return pieces;
}

}  // namespace zev::fuzz
