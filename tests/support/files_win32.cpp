#include "tests/support/files.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "text/utf8.h"

namespace zev::testing {

namespace {

// Paths are UTF-8 here as everywhere in the tool.
std::filesystem::path NativePath(const std::string& path) {
  return std::filesystem::path(reinterpret_cast<const char8_t*>(path.c_str()));
}

}  // namespace

void WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  const auto native = NativePath(path);
  if (native.has_parent_path()) std::filesystem::create_directories(native.parent_path(), ec);
  std::ofstream out(native, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& content) {
  WriteFile(path, std::string(content.begin(), content.end()));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Windows has no named pipe in the file system.
bool MakeFifo(const std::string&) { return false; }

std::vector<NotARegularFile> NotRegularFiles(const std::string& dir, const std::string&) {
  std::error_code ec;
  const std::string directory = dir + "/directory";
  std::filesystem::create_directory(NativePath(directory), ec);
  return {
      {"a directory", directory},
      {"a character device", "NUL"},
  };
}

bool ReturnsInTime(const std::function<void()>& call, const std::string&) {
  std::future<void> done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    done.get();
    return true;
  }
  // Nothing to unblock it with: the test fails, the program waits for it.
  done.wait();
  return false;
}

}  // namespace zev::testing
