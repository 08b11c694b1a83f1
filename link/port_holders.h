#pragma once
// Who else holds a serial port, as far as a POSIX system lets us find out,
// and the lock file by which this program says that it holds one. Only the
// POSIX serial channel uses this; it is kept apart so that tests can reach
// the lock-file rules without a real port.

#include <sys/types.h>

#include <string>
#include <utility>

namespace zev {

// UUCP lock files ("LCK..<device name>") are how terminal programs
// announce a port in use. They live in /var/lock, or /run/lock where
// /var/lock does not exist (port_holders_testing.h lets tests move them).

// The process id that lock-file content names: the ASCII form (decimal,
// usually padded to 10 characters and ended by a newline) or the binary
// form (a 4-byte int in the machine's byte order). 0 when it names none.
pid_t ParseUucpLockPid(const std::string& content);

// The live process other than this one that a lock file for `devicePath`
// names, or 0. Both the name as given and, for a symbolic link such as
// /dev/serial/by-id/..., the name of the device it leads to are looked up.
// A stale lock (dead process, unreadable content) counts as no lock.
pid_t UucpLockHolder(const std::string& devicePath);

// The lock file of a port held open by this process: created when the port
// is opened, removed when it is closed. It names the device the port leads
// to ("LCK..ttyUSB0" for /dev/serial/by-id/... -> /dev/ttyUSB0) and holds
// the process id as ten right-aligned decimal digits and a newline.
class UucpLock {
 public:
  enum class Outcome {
    kTaken,    // the lock file is ours until Release()
    kHeld,     // a live process holds the port: Holder()
    kWithout,  // no lock file can be written here: the port is used without one
  };

  UucpLock() = default;
  ~UucpLock() { Release(); }
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;
  UucpLock(UucpLock&& other) noexcept { *this = std::move(other); }
  UucpLock& operator=(UucpLock&& other) noexcept {
    if (this != &other) {
      Release();
      m_path = std::move(other.m_path);
      m_holder = other.m_holder;
      other.m_path.clear();
    }
    return *this;
  }

  // The file is created exclusively and never through a symbolic link at
  // its name. A stale one (its process has ended, its content is no process
  // id, or it is no regular file) is removed and the creation tried again.
  Outcome Take(const std::string& devicePath);
  pid_t Holder() const { return m_holder; }
  // The lock file while it is ours, else "".
  const std::string& Path() const { return m_path; }
  // Removes the file if it is ours. Safe to call again.
  void Release();

 private:
  std::string m_path;
  pid_t m_holder = 0;
};

// The name /proc gives the program of a process ("minicom"), or "".
std::string ProcessName(pid_t pid);

// The process holding a flock() on the file with this device and inode
// number, as /proc/locks reports it, or 0 when that cannot be told.
pid_t FlockHolder(dev_t device, ino_t inode);

}  // namespace zev
