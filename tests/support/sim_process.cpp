/*
 * Forks and execs zev5-sim with its standard output on a pipe and its standard error in a temp
 * file, and takes the first line of output as the pseudo-terminal path. Stop and Kill signal the
 * child and reap it with waitpid. TempDir makes a directory under /tmp and removes it with its
 * contents.
 */
#include "tests/support/sim_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zev::testing {

std::string SimExecutable() {
  // A non-empty $ZEV5_SIM wins; otherwise the build-time path, or the bare name found through
  // PATH.
  if (const char* env = std::getenv("ZEV5_SIM"); env && *env) return env;
#ifdef ZEV5_SIM_PATH
  return ZEV5_SIM_PATH;
#else
  return "zev5-sim";
#endif
}

namespace {

// Reads one line from fd within timeoutMs; empty on failure.
std::string ReadFirstLine(int fd, int timeoutMs) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // The time left is worked out again each turn, so the whole line gets at most timeoutMs,
    // however many bytes it has.
    if (left <= 0) return {};
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return {};
    char c;
    ssize_t n = read(fd, &c, 1);
    // End of file before a newline gives an empty result, so Started stays false.
    if (n <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
}

bool WaitExit(pid_t pid, int timeoutMs, int& status) {
  for (int waited = 0; waited <= timeoutMs; waited += 10) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    // A waitpid error, such as a child already reaped, counts as exited.
    if (r < 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

SimProcess::SimProcess(const std::vector<std::string>& args) {
  char errTemplate[] = "/tmp/zev5-sim-stderr-XXXXXX";
  int errFd = mkstemp(errTemplate);
  if (errFd >= 0) m_errPath = errTemplate;
  int out[2];
  // With no pipe m_pid stays -1: Started is false and Stop and Kill do nothing.
  if (pipe(out) != 0) return;
  std::string exe = SimExecutable();
  m_pid = fork();
  if (m_pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (errFd >= 0) dup2(errFd, STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only if execv fails; 127 is the shell's status for a program that cannot be run.
    _exit(127);
  }
  // The parent drops its write end so that a child exiting without a line gives end of file at
  // once.
  close(out[1]);
  if (errFd >= 0) close(errFd);
  if (m_pid > 0) m_port = ReadFirstLine(out[0], 10000);
  close(out[0]);
}

SimProcess::~SimProcess() {
  Stop();
  if (!m_errPath.empty()) unlink(m_errPath.c_str());
}

int SimProcess::Stop() {
  if (m_pid <= 0) return -1;
  kill(m_pid, SIGTERM);
  int status = 0;
  // Five seconds' grace after SIGTERM, then SIGKILL; status becomes -1 so Stop reports -1.
  if (!WaitExit(m_pid, 5000, status)) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    status = -1;
  }
  m_pid = -1;
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SimProcess::Kill() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  int status = 0;
  waitpid(m_pid, &status, 0);
  m_pid = -1;
}

std::string SimProcess::ErrorOutput() const {
  std::ifstream in(m_errPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/zevlink-test-XXXXXX";
  // On failure m_path stays empty and the destructor removes nothing.
  if (mkdtemp(tmpl)) m_path = tmpl;
}

TempDir::~TempDir() {
  if (!m_path.empty()) {
    std::error_code ec;
    // The error_code overload reports failure in ec instead of throwing from the destructor.
    std::filesystem::remove_all(m_path, ec);
  }
}

}  // namespace zev::testing
