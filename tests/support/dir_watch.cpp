/*
 * Collects the names that appear in one directory, created there or moved into it, through an
 * inotify descriptor opened at construction and drained by each Take. Where the watch cannot be
 * set up, or off Linux, every Take comes back empty.
 */
#include "tests/support/dir_watch.h"

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace zev::testing {

#ifdef __linux__

DirectoryWatch::DirectoryWatch(const std::string& dir) {
  m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // When the watch cannot be added, the descriptor is closed and m_fd stays -1.
  if (m_fd >= 0 && ::inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

DirectoryWatch::~DirectoryWatch() {
  if (m_fd >= 0) ::close(m_fd);
}

DirectoryWatch::Events DirectoryWatch::Take() {
  Events out;
  if (m_fd < 0) return out;
  // inotify queues an event when the system call happens, so everything the
  // code under test did before returning is already here.
  alignas(inotify_event) char buf[16384];
  while (true) {
    // The descriptor does not block, so once the queue is empty read fails and the loop ends.
    ssize_t n = ::read(m_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event ev;
      std::memcpy(&ev, buf + at, sizeof ev);
      // The name follows the fixed header and is padded with NULs up to ev.len bytes; strnlen
      // drops the padding.
      std::string name = ev.len > 0 ? std::string(buf + at + sizeof ev, ::strnlen(buf + at + sizeof ev, ev.len)) : "";
      if (ev.mask & IN_CREATE) out.created.push_back(name);
      if (ev.mask & IN_MOVED_TO) out.movedIn.push_back(name);
      at += static_cast<ssize_t>(sizeof ev + ev.len);
    }
  }
  return out;
}

#else

DirectoryWatch::DirectoryWatch(const std::string&) {}
DirectoryWatch::~DirectoryWatch() = default;
DirectoryWatch::Events DirectoryWatch::Take() { return {}; }

#endif

}  // namespace zev::testing
