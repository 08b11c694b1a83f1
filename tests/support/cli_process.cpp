#include "tests/support/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace zev::testing {

std::string CliExecutable() {
  if (const char* env = std::getenv("ZEVLINK_CLI"); env != nullptr && *env) return env;
#ifdef ZEVLINK_CLI_PATH
  return ZEVLINK_CLI_PATH;
#else
  return "";
#endif
}

namespace {
pid_t g_running = -1;
}

pid_t RunningCliPid() { return g_running; }

CliResult RunCli(const std::vector<std::string>& args, const std::string& configHome,
                 const std::function<void(const std::string& out)>& onOutput, int hangGuardMs) {
  CliResult r;
  const auto started = std::chrono::steady_clock::now();
  const std::string exe = CliExecutable();
  int outPipe[2], errPipe[2];
  if (exe.empty() || pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(errPipe[0]);
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    unsetenv("ZEVLINK_FILES");
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  g_running = pid;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hangGuardMs);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left)) < 0) continue;
    char buf[4096];
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = read(outPipe[0], buf, sizeof buf);
      if (n <= 0) {
        outOpen = false;
      } else {
        r.out.append(buf, static_cast<size_t>(n));
        if (onOutput) onOutput(r.out);
      }
    }
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = read(errPipe[0], buf, sizeof buf);
      if (n <= 0) {
        errOpen = false;
      } else {
        r.err.append(buf, static_cast<size_t>(n));
      }
    }
  }
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  g_running = -1;
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return r;
}

}  // namespace zev::testing
