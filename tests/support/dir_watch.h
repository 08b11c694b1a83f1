#pragma once
// Watches one directory for files appearing in it, so that a test can see
// how a file was replaced (how many temporary files, how many renames),
// not only what it holds in the end. Linux only (inotify).

#include <string>
#include <vector>

namespace zev::testing {

class DirectoryWatch {
 public:
  explicit DirectoryWatch(const std::string& dir);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // False where the directory cannot be watched (other systems, no inotify).
  bool Active() const { return m_fd >= 0; }

  struct Events {
    std::vector<std::string> created;  // names created in the directory
    std::vector<std::string> movedIn;  // names something was renamed to
  };
  // What happened since the watch began or since the last call.
  Events Take();

 private:
  int m_fd = -1;
};

}  // namespace zev::testing
