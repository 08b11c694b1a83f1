// What only POSIX systems can show: a named pipe, the file size limit that
// cuts a write short, and a user who may not write where root may.

#include "files/appended_line.h"

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::TempDir;

// Runs `body` in a child process; its exit status (0: it held).
template <typename Body>
int InChild(Body body) {
  // Forked so that the file size limit and the change of user stay in the child. _exit, not exit,
  // keeps the child from running the atexit handlers or flushing the stdio buffers it copied from
  // the test process.
  const pid_t pid = ::fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 when the child did not exit normally, for example when a signal ended it, so no test
  // mistakes that for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AppendWholeLinePosix, ANamedPipeIsRefusedWithoutWaitingForAReader) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  // A named pipe that nobody reads, the case where a plain open for writing would wait or fail
  // with a puzzling reason.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  // This returns at once: the stat before the open sees the pipe, and O_NONBLOCK keeps the open
  // from waiting for a reader.
  EXPECT_FALSE(AppendWholeLine(fifo, "{}\n", error));
  EXPECT_EQ(error, fifo + ": not a regular file");
  // Every other path that the support helper offers as not regular must also get some reason.
  for (const auto& other : testing::NotRegularFiles(dir.Path(), fifo)) {
    EXPECT_NE(WhyNotAppendable(other.path), "") << other.what;
  }
  EXPECT_EQ(WhyNotAppendable(fifo), "not a regular file");
}

// flock locks belong to the open file: one taken through a descriptor of
// its own is, to the append, another program's.
TEST(AppendWholeLinePosix, ALockOfAnotherProgramIsWaitedForOnlyWithinTheLimitOrUntilAStop) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    bool held;
    int releaseAfterMs, stopAfterMs;  // -1: never
    int limitMs;
    std::string cause;  // "" when it appends
  };
  // For 400 ms with no release, Pause sleeps in steps of at most 50 ms until the deadline and then
  // fails. A stop after 300 ms ends a 10 s wait early. A release after 300 ms lets the next try
  // take the lock.
  const Case cases[] = {
      {"a free file", false, -1, -1, 10000, ""},
      {"a lock let go during the wait", true, 300, -1, 10000, ""},
      {"a lock held past the limit", true, -1, -1, 400, "locked by another program for more than 400 ms"},
      {"a stop during the wait", true, -1, 300, 10000, "locked by another program, and the wait for it was stopped"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.File("runs.jsonl");
    testing::WriteFile(path, "earlier\n");
    // A separate open of the file, so its flock is not shared with the append's own descriptor.
    // Read-only is enough to lock and cannot change the content.
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    if (c.held) {
      // A blocking lock is fine here: nothing else holds the file yet.
      ASSERT_EQ(::flock(other, LOCK_EX), 0);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> waits{0};
    AppendWait wait;
    wait.limit = milliseconds(c.limitMs);
    wait.stop = &stop;
    // Counts the announcements; the table expects exactly one whenever the lock is held.
    wait.onWait = [&] { ++waits; };
    // Stands in for the other program that lets go of its lock or stops the wait while the append
    // polls.
    std::thread other_program([&] {
      if (c.releaseAfterMs >= 0) {
        std::this_thread::sleep_for(milliseconds(c.releaseAfterMs));
        ::flock(other, LOCK_UN);
      }
      if (c.stopAfterMs >= 0) {
        std::this_thread::sleep_for(milliseconds(c.stopAfterMs));
        stop = true;
      }
    });
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    const bool appended = AppendWholeLine(path, "{}\n", error, wait);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Joined before the close, so the thread's LOCK_UN never acts on a closed or reused
    // descriptor.
    other_program.join();
    ::close(other);
    EXPECT_EQ(appended, c.cause.empty()) << c.what << ": " << error;
    EXPECT_EQ(error, c.cause.empty() ? std::string() : path + ": " + c.cause) << c.what;
    // A refused append writes nothing, because the lock is taken before the write.
    EXPECT_EQ(testing::ReadFile(path), c.cause.empty() ? "earlier\n{}\n" : "earlier\n") << c.what;
    EXPECT_EQ(waits, c.held ? 1 : 0) << c.what << ": the wait is announced once, and only when there is one";
    // Only the limit case has a lower bound, since a stop may end the wait well before its limit.
    if (c.cause.rfind("locked by another program for", 0) == 0) {
      EXPECT_GE(waited, milliseconds(c.limitMs)) << c.what;
    }
  }
}

TEST(AppendWholeLinePosix, AShortWriteIsAnErrorAndTakesItsPartBack) {
  TempDir dir;
  const std::string path = dir.File("runs.jsonl");
  std::ofstream(path, std::ios::binary) << "earlier line\n";
  const std::string line = std::string(3000, 'x') + "\n";
  // The file may grow by 1000 bytes only: the write stops there.
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    // 13 bytes of "earlier line\n" plus 1000, so the 3001-byte write stops after 1000 bytes, at a
    // file size of 1013.
    const rlimit limit{13 + 1000, 13 + 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    std::string error;
    if (AppendWholeLine(path, line, error)) return false;
    return error == path + ": only 1000 of 3001 bytes could be written";
  });
  EXPECT_EQ(status, 0);
  // The size after the short write was 13 + 1000, exactly start plus written, so the append cut
  // the file back to 13 bytes.
  EXPECT_EQ(testing::ReadFile(path), "earlier line\n") << "no half line left for the next one to run into";
  std::string error;
  // Back in the parent with no limit, the next line lands right after the earlier one.
  EXPECT_TRUE(AppendWholeLine(path, "next\n", error)) << error;
  EXPECT_EQ(testing::ReadFile(path), "earlier line\nnext\n");
}

TEST(AppendWholeLinePosix, AFileTheUserMayNotWriteIsRefusedAndKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  TempDir dir;
  ::chmod(dir.Path().c_str(), 0755);
  const std::string path = dir.File("runs.jsonl");
  std::ofstream(path, std::ios::binary) << "kept\n";
  ::chmod(path.c_str(), 0644);
  const int status = InChild([&] {
    // setgid first: once the process is nobody, it may no longer change its group.
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return false;
    std::string error;
    const bool refusedFile = !AppendWholeLine(path, "{}\n", error) && error == path + ": Permission denied";
    const bool refusedDir =
        !AppendWholeLine(dir.File("new.jsonl"), "{}\n", error) && error == dir.File("new.jsonl") + ": Permission denied";
    // Asked beforehand, the same answer.
    const bool toldFile = WhyNotAppendable(path) == "Permission denied";
    const bool toldDir =
        WhyNotAppendable(dir.File("new.jsonl")) == "cannot create it in " + dir.Path() + ": Permission denied";
    return refusedFile && refusedDir && toldFile && toldDir;
  });
  EXPECT_EQ(status, 0);
  // The refused appends left the file as it was.
  EXPECT_EQ(testing::ReadFile(path), "kept\n");
}

}  // namespace
}  // namespace zev
