// What only POSIX systems can show: a named pipe, the file size limit that
// cuts a write short, and a user who may not write where root may.

#include "files/appended_line.h"

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/sim_process.h"

namespace zev {
namespace {

using testing::TempDir;

// Runs `body` in a child process; its exit status (0: it held).
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AppendWholeLinePosix, ANamedPipeIsRefusedWithoutWaitingForAReader) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  EXPECT_FALSE(AppendWholeLine(fifo, "{}\n", error));
  EXPECT_EQ(error, fifo + ": not a regular file");
}

TEST(AppendWholeLinePosix, AShortWriteIsAnErrorAndTakesItsPartBack) {
  TempDir dir;
  const std::string path = dir.File("runs.jsonl");
  std::ofstream(path, std::ios::binary) << "earlier line\n";
  const std::string line = std::string(3000, 'x') + "\n";
  // The file may grow by 1000 bytes only: the write stops there.
  const int status = InChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{13 + 1000, 13 + 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
    std::string error;
    if (AppendWholeLine(path, line, error)) return false;
    return error == path + ": only 1000 of 3001 bytes could be written";
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::ReadFile(path), "earlier line\n") << "no half line left for the next one to run into";
  std::string error;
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
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return false;
    std::string error;
    const bool refusedFile = !AppendWholeLine(path, "{}\n", error) && error == path + ": Permission denied";
    const bool refusedDir =
        !AppendWholeLine(dir.File("new.jsonl"), "{}\n", error) && error == dir.File("new.jsonl") + ": Permission denied";
    return refusedFile && refusedDir;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::ReadFile(path), "kept\n");
}

}  // namespace
}  // namespace zev
