#pragma once
// Who else holds a serial port, as far as a POSIX system lets us find out.
// Only the POSIX serial channel uses this; it is kept apart so that tests
// can reach the lock-file rules without a real port.

#include <string>
#include <sys/types.h>

namespace zev {

// UUCP lock files ("LCK..<device name>") are how older serial programs
// announce a port in use. They live in /var/lock, or /run/lock where
// /var/lock does not exist. A non-empty `directory` replaces both, so tests
// never depend on the system's lock directory; an empty one restores them.
void SetUucpLockDirectoryForTesting(const std::string& directory);

// The process id that lock-file content names: the ASCII form (decimal,
// usually padded to 10 characters and ended by a newline) or the binary
// form (a 4-byte int in the machine's byte order). 0 when it names none.
pid_t ParseUucpLockPid(const std::string& content);

// The live process other than this one that a lock file for `devicePath`
// names, or 0. Both the name as given and, for a symbolic link such as
// /dev/serial/by-id/..., the name of the device it leads to are looked up.
// A stale lock (dead process, unreadable content) counts as no lock.
pid_t UucpLockHolder(const std::string& devicePath);

// The process holding a flock() on the file with this device and inode
// number, as /proc/locks reports it, or 0 when that cannot be told.
pid_t FlockHolder(dev_t device, ino_t inode);

}  // namespace zev
