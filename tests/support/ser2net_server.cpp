/*
 * Runs a real ser2net process on given pty paths, and a TCP relay that delays traffic, for POSIX
 * end-to-end tests. Ser2netServer writes a YAML config with an RFC 2217 accepter and a raw TCP
 * accepter on free loopback ports for each pty. It spawns ser2net with its output going to a log
 * in its directory, then waits up to 10 s until every port shows as listening. m_started records
 * success, and m_pid is -1 when the process failed to start or has already exited. DelayRelay
 * serves one connection at a time to a target port on a background thread, holding each received
 * chunk for a fixed delay; a pipe stops it.
 */
#include "tests/support/ser2net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

#include "tests/support/files.h"

// Passed to posix_spawn so ser2net inherits the test's environment, including any variables the
// test has set.
extern char** environ;

namespace zev::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Returns an empty string when neither path is executable; the constructor then returns without
// starting anything.
std::string Ser2netPath() {
  for (const char* p : {"/usr/sbin/ser2net", "/usr/bin/ser2net"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// Whether something listens on 127.0.0.1:port, told from the kernel's table
// rather than by connecting (a connection would open the box's line).
bool Listening(uint16_t port) {
  // /proc/net/tcp gives each local address as hex "ADDR:PORT", and state 0A means LISTEN. Port
  // 2000 is matched as ":07D0" at the end of the address, whatever the address part is.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
  }
  return false;
}

// Sends `signal`, then checks up to 300 times at 10 ms intervals (3 s in all). After that it sends
// SIGKILL and waits without WNOHANG, so the child is always reaped.
void StopProcess(pid_t pid, int signal) {
  if (pid <= 0) return;
  ::kill(pid, signal);
  for (int i = 0; i < 300; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace

bool Ser2netInstalled() { return !Ser2netPath().empty(); }

// Binding to port 0 lets the kernel pick a free port. The socket is closed before returning, so
// ser2net binds the port later. The result is 0 if the bind or the name lookup fails.
uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  uint16_t port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

Ser2netServer::Ser2netServer(const std::vector<std::string>& ptys, uint32_t speed) {
  const std::string exe = Ser2netPath();
  if (exe.empty()) return;
  // One YAML document; an accepter per kind and box.
  std::string config;
  for (size_t i = 0; i < ptys.size(); ++i) {
    m_rfc2217.push_back(FreeLoopbackPort());
    m_raw.push_back(FreeLoopbackPort());
    // The two accepters of pty i share this connector and are named box<i>t (telnet) and box<i>r
    // (raw), e.g. "serialdev,/dev/pts/3,115200n81,local".
    const std::string connector = "  connector: serialdev," + ptys[i] + "," + std::to_string(speed) + "n81,local\n";
    config += "connection: &box" + std::to_string(i) + "t\n  accepter: telnet(rfc2217),tcp,127.0.0.1," +
              std::to_string(m_rfc2217[i]) + "\n" + connector;
    config += "connection: &box" + std::to_string(i) + "r\n  accepter: tcp,127.0.0.1," + std::to_string(m_raw[i]) +
              "\n" + connector;
  }
  WriteFile(m_dir.File("ser2net.yaml"), config);
  const std::string log = m_dir.File("ser2net.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // stdout goes to a freshly truncated log, and stderr is duplicated onto it, so Log() returns
  // both streams.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string configPath = m_dir.File("ser2net.yaml");
  const std::string pidPath = m_dir.File("ser2net.pid");
  // -n keeps ser2net in the foreground, so the spawned pid is the server itself and can be
  // signalled.
  std::vector<std::string> args = {exe, "-n", "-d", "-c", configPath, "-P", pidPath};
  std::vector<char*> argv;
  // posix_spawn needs non-const char*. `args` keeps the strings alive until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int r = ::posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (r != 0) {
    m_pid = -1;
    return;
  }
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(10)) {
    int status = 0;
    // An early exit means ser2net gave up, and its log may say why. Clearing m_pid keeps the
    // destructor from signalling a pid that has already been reaped.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    bool all = true;
    // The server counts as ready only when both ports of every pty listen. On timeout m_started
    // stays false, but the process keeps running until the destructor stops it.
    for (size_t i = 0; i < ptys.size() && all; ++i) all = Listening(m_rfc2217[i]) && Listening(m_raw[i]);
    if (all) {
      m_started = true;
      return;
    }
    ::usleep(10000);
  }
}

// StopProcess ignores a pid of 0 or less, so after a failed start or Kill this does nothing.
Ser2netServer::~Ser2netServer() { StopProcess(m_pid, SIGTERM); }

void Ser2netServer::Kill() {
  StopProcess(m_pid, SIGKILL);
  m_pid = -1;
}

std::string Ser2netServer::Log() const { return ReadFile(m_dir.File("ser2net.log")); }

// m_port is set only if bind, getsockname and listen all succeed. The thread starts only if the
// stop pipe was created.
DelayRelay::DelayRelay(uint16_t target, uint32_t delayMs) : m_target(target), m_delayMs(delayMs) {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) == 0 && ::listen(m_listen, 4) == 0) {
    m_port = ntohs(a.sin_port);
  }
  if (::pipe2(m_stopPipe, O_CLOEXEC) != 0) return;
  m_thread = std::thread([this] { Run(); });
}

DelayRelay::~DelayRelay() {
  // One byte makes the pipe readable, which wakes whichever poll in Run is waiting.
  if (m_stopPipe[1] >= 0) (void)::write(m_stopPipe[1], "x", 1);
  if (m_thread.joinable()) m_thread.join();
  ::close(m_listen);
  if (m_stopPipe[0] >= 0) ::close(m_stopPipe[0]);
  if (m_stopPipe[1] >= 0) ::close(m_stopPipe[1]);
}

void DelayRelay::Run() {
  struct Chunk {
    Clock::time_point due;
    std::string bytes;
  };
  while (true) {
    pollfd w[2] = {{m_listen, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, is simply retried.
    if (::poll(w, 2, -1) < 0) continue;
    if (w[1].revents) return;
    // Only one connection is relayed at a time. Further clients wait in the listen backlog of 4
    // until the current one ends.
    const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(m_target);
    if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(server);
      ::close(client);
      continue;
    }
    // TCP_NODELAY on both sockets stops Nagle's algorithm from holding back small writes, so
    // m_delayMs is the only delay the relay adds.
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int fds[2] = {client, server};
    std::deque<Chunk> queues[2];  // [0]: client to server, [1]: server to client
    bool open = true;
    while (open) {
      // The poll timeout is the time until the earliest due chunk, plus 1 ms so poll does not wake
      // just before it is due: 49.6 ms left counts as 49 and becomes 50. The value -1 waits
      // without limit while nothing is queued.
      int wait = -1;
      const auto now = Clock::now();
      for (auto& q : queues) {
        if (q.empty()) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(q.front().due - now).count();
        const int ms = left < 0 ? 0 : static_cast<int>(left) + 1;
        if (wait < 0 || ms < wait) wait = ms;
      }
      pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
      if (::poll(p, 3, wait) < 0) continue;
      if (p[2].revents) {
        ::close(client);
        ::close(server);
        return;
      }
      for (int side = 0; side < 2 && open; ++side) {
        if (!p[side].revents) continue;
        char buf[4096];
        const ssize_t n = ::recv(fds[side], buf, sizeof buf, 0);
        // End of stream or an error on either side ends the connection. Chunks still queued are
        // discarded with the queues.
        if (n <= 0) {
          open = false;
          break;
        }
        // Each chunk carries its own due time, so order is kept and every chunk is held m_delayMs
        // after it arrived.
        queues[side].push_back({Clock::now() + std::chrono::milliseconds(m_delayMs), std::string(buf, size_t(n))});
      }
      for (int side = 0; side < 2; ++side) {
        while (!queues[side].empty() && queues[side].front().due <= Clock::now()) {
          const std::string& b = queues[side].front().bytes;
          (void)::send(fds[1 - side], b.data(), b.size(), MSG_NOSIGNAL);
          queues[side].pop_front();
        }
      }
    }
    ::close(client);
    ::close(server);
  }
}

}  // namespace zev::testing
