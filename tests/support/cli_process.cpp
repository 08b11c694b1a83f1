#include "tests/support/cli_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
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
// Read by tests from threads of their own (to signal the run) while the run
// starts and ends on the test's main thread.
std::atomic<pid_t> g_running{-1};
// The master side of the running program's terminal, when it reads from it.
std::atomic<int> g_typing{-1};
}

bool TypeAtRunningCli(const std::string& keys) {
  const int fd = g_typing;
  return fd >= 0 && ::write(fd, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

pid_t RunningCliPid() { return g_running; }

bool InterruptRunningCliTwice() {
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::kill(RunningCliPid(), SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return ::kill(RunningCliPid(), SIGINT) == 0;
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& configHome,
                 const std::function<void(const std::string& out)>& onOutput, int hangGuardMs) {
  return RunCli(args, configHome, CliSetting{}, onOutput, hangGuardMs);
}

CliResult RunCli(const std::vector<std::string>& args, const std::string& configHome, const CliSetting& setting,
                 const std::function<void(const std::string& out)>& onOutput, int hangGuardMs) {
  using Output = CliSetting::Output;
  CliResult r;
  const auto started = std::chrono::steady_clock::now();
  const std::string exe = CliExecutable();
  int outPipe[2], errPipe[2];
  if (exe.empty() || pipe(outPipe) != 0 || pipe(errPipe) != 0) return r;
  // The child's standard output: outPipe[1], or what stands in for it.
  int childOut = outPipe[1];
  if (setting.output == Output::kTerminal) {
    int master = -1, terminal = -1;
    winsize size{};
    size.ws_col = setting.columns;
    size.ws_row = setting.rows;
    if (openpty(&master, &terminal, nullptr, nullptr, setting.columns > 0 ? &size : nullptr) != 0) return r;
    // The parent reads the terminal's output where it reads the pipe's.
    close(outPipe[0]);
    close(outPipe[1]);
    outPipe[0] = master;
    outPipe[1] = terminal;
    childOut = terminal;
  } else if (setting.output == Output::kFull) {
    childOut = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else if (setting.output == Output::kClosedPipe) {
    int gone[2];
    if (pipe(gone) != 0) return r;
    close(gone[0]);  // before the child exists: its first write already finds no reader
    childOut = gone[1];
  }
  const bool keys = setting.output == Output::kTerminal && setting.inputFromTerminal;
  const bool errToTerminal = setting.output == Output::kTerminal && setting.errorsToTerminal;
  // Held by the parent, so that the terminal's modes can be read once the
  // program has gone.
  const int heldTerminal = keys ? fcntl(childOut, F_DUPFD_CLOEXEC, 0) : -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (keys) {
      setsid();
      ioctl(childOut, TIOCSCTTY, 0);
      dup2(childOut, STDIN_FILENO);
    } else {
      int devNull = open("/dev/null", O_RDONLY);
      dup2(devNull, STDIN_FILENO);
    }
    dup2(childOut, STDOUT_FILENO);
    dup2(errToTerminal ? childOut : errPipe[1], STDERR_FILENO);
    close(outPipe[0]);
    close(errPipe[0]);
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    // The machine's own settings stay out of a test unless it gives some.
    setenv("XDG_CONFIG_DIRS", (configHome + "/no-machine-settings").c_str(), 0);
    unsetenv("ZEVLINK_FILES");
    if (setting.output == Output::kTerminal) setenv("TERM", "xterm", 1);
    if (setting.gid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(setting.gid)) != 0)) _exit(126);
    if (setting.uid >= 0 && setuid(static_cast<uid_t>(setting.uid)) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (childOut != outPipe[1]) close(childOut);
  g_running = pid;
  if (keys) g_typing = outPipe[0];
  bool exited = false;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(hangGuardMs);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    // The terminal held here never reports its end: the program's exit,
    // then whatever it wrote before, ends the reading.
    if (heldTerminal >= 0 && !exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
    pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
    const int wait = heldTerminal >= 0 ? (exited ? 0 : 100) : static_cast<int>(left);
    const int ready = poll(fds, 2, std::min<long>(wait, left));
    if (ready < 0) continue;
    if (ready == 0 && exited) break;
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
  g_typing = -1;
  if (heldTerminal >= 0) {
    termios modes{};
    if (!exited) waitpid(pid, &status, 0);
    if (tcgetattr(heldTerminal, &modes) == 0) r.terminalLocalModes = static_cast<long>(modes.c_lflag);
    close(heldTerminal);
    exited = true;
  }
  close(outPipe[0]);
  close(errPipe[0]);
  if (!exited) waitpid(pid, &status, 0);
  g_running = -1;
  r.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return r;
}

}  // namespace zev::testing
