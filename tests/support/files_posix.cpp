#include "tests/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

namespace zev::testing {

void WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  const auto parent = std::filesystem::path(path).parent_path();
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
  s << in.rdbuf();
  return s.str();
}

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::vector<NotARegularFile> NotRegularFiles(const std::string& dir, const std::string& fifo) {
  std::error_code ec;
  const std::string link = dir + "/link-to-fifo";
  const std::string directory = dir + "/directory";
  MakeFifo(fifo);
  std::filesystem::create_symlink(fifo, link, ec);
  std::filesystem::create_directory(directory, ec);
  return {
      {"a named pipe without a writer", fifo},
      {"a symbolic link to that pipe", link},
      {"a directory", directory},
      {"a character device", "/dev/null"},
  };
}

bool ReturnsInTime(const std::function<void()>& call, const std::string& fifo) {
  std::future<void> done = std::async(std::launch::async, call);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
    done.get();
    return true;
  }
  // A reader waiting in open() counts as a reader, so a non-blocking open
  // for writing succeeds and lets it go; the reader then sees an empty pipe.
  // A writer waiting in open() is let go by a reader that comes and goes.
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (int mode : {O_WRONLY, O_RDONLY}) {
      const int fd = ::open(fifo.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
  done.get();
  return false;
}

}  // namespace zev::testing
