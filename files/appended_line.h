#pragma once
// Appending one line to a file that several programs may append to at the
// same time (a JSON Lines log of runs). The line goes out in one write to
// a file opened for appending, so lines of different writers never
// interleave; it is on disk before the call returns. A line that cannot be
// written whole is taken back where the system allows it, so the file does
// not keep half a line that the next one would run into.

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace zev {

// Writers take turns through a lock on the file (flock on POSIX, LockFileEx
// on Windows). Another program may hold it for as long as it likes: a
// writer waits for it this long at most, so that a run never hangs on a log
// someone left open.
constexpr int kAppendLockWaitSeconds = 10;

// How a writer waits for a lock another program holds.
struct AppendWait {
  std::chrono::milliseconds limit{std::chrono::seconds(kAppendLockWaitSeconds)};
  // The wait ends, and the line is not appended, once this turns true.
  const std::atomic<bool>* stop = nullptr;
  // Called once, before the wait, when the lock is not free at once: a
  // silent pause of seconds would look like a hang.
  std::function<void()> onWait;
};

// Appends `line` (its line end included) to the regular file `path`,
// creating it when missing. False, with `error` naming the file and the
// system's reason, when the path names anything but a regular file, the
// file cannot be opened, another program keeps it locked past the wait (or
// the wait is stopped), the write is refused or short, or the bytes cannot
// be put on disk. Never waits for a reader, whatever the path names.
bool AppendWholeLine(const std::string& path, const std::string& line, std::string& error,
                     const AppendWait& wait = {});

// Whether AppendWholeLine could append to `path` as things are now: an
// existing file must be a regular file this process may write, a missing
// one needs a folder where this process may create it. "" when it could,
// else the reason (without the path). Creates, changes and waits for
// nothing; a lock held on the file is no reason.
std::string WhyNotAppendable(const std::string& path);

// A wait's limit as the messages give it: "10 s", or "250 ms" when it is
// not whole seconds.
std::string LockWaitLimitText(std::chrono::milliseconds limit);

}  // namespace zev
