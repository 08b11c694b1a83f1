#pragma once
// Debian's ser2net, started by a test as the serial device server in front
// of simulated boxes: one connection per box, served twice on free loopback
// ports (Telnet with RFC 2217, and raw TCP). Stopped by its process id.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sim_process.h"

namespace zev::testing {

// Whether the ser2net program is installed (scripts/install-deps.sh).
bool Ser2netInstalled();
// A TCP port on 127.0.0.1 that nothing listens on just now.
uint16_t FreeLoopbackPort();

class Ser2netServer {
 public:
  // Serves each terminal in `ptys`, its line set to `speed` (8N1) as a
  // bench's server would be; returns once every port listens (or ser2net
  // has failed).
  explicit Ser2netServer(const std::vector<std::string>& ptys, uint32_t speed = 9600);
  ~Ser2netServer();
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  bool Started() const { return m_started; }
  pid_t Pid() const { return m_pid; }
  std::string Rfc2217Url(size_t box) const { return "rfc2217://127.0.0.1:" + std::to_string(m_rfc2217[box]); }
  std::string SocketUrl(size_t box) const { return "socket://127.0.0.1:" + std::to_string(m_raw[box]); }
  uint16_t Rfc2217Port(size_t box) const { return m_rfc2217[box]; }
  // SIGKILL and wait: the server vanishes mid-work.
  void Kill();
  // What ser2net wrote to its standard output and error.
  std::string Log() const;

 private:
  TempDir m_dir;
  pid_t m_pid = -1;
  bool m_started = false;
  std::vector<uint16_t> m_rfc2217;
  std::vector<uint16_t> m_raw;
};

// A TCP relay of the tests' own on loopback (the kernel here has no netem):
// forwards both ways between a client and `target`, holding each chunk
// `delayMs` before it goes on. Serves one connection after another.
class DelayRelay {
 public:
  DelayRelay(uint16_t target, uint32_t delayMs);
  ~DelayRelay();
  DelayRelay(const DelayRelay&) = delete;
  DelayRelay& operator=(const DelayRelay&) = delete;
  uint16_t Port() const { return m_port; }

 private:
  void Run();
  int m_listen = -1;
  uint16_t m_port = 0;
  uint16_t m_target;
  uint32_t m_delayMs;
  int m_stopPipe[2] = {-1, -1};
  std::thread m_thread;
};

}  // namespace zev::testing
