#pragma once
// What tests may change of where the POSIX serial channel looks for lock
// files (link/port_holders.h); only tests include this.

#include <string>

namespace zev {

// UUCP lock files live in /var/lock, or /run/lock where /var/lock does not
// exist. A non-empty `directory` replaces both, so tests never depend on
// the system's lock directory; an empty one restores them. A test that runs
// the programs themselves sets ZEVLINK_LOCK_DIR in their environment
// instead; nothing else should.
void SetUucpLockDirectoryForTesting(const std::string& directory);

}  // namespace zev
