// The network channel's TCP connection on BSD sockets.

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "link/clock.h"
#include "link/network_port.h"

namespace zev {

namespace {

// Uses the generic category's message, e.g. "Connection refused", the same words strerror gives
// and the tests look for.
std::string ErrnoText(int e) { return std::generic_category().message(e); }

// Numeric text of an IPv4 or IPv6 address; any other family gives an empty string, since the
// buffer starts zeroed.
std::string AddressText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  }
  return text;
}

class PosixSocket final : public NetSocket {
 public:
  ~PosixSocket() override { Close(); }

  // Tries the resolved addresses in order until one connects. All of them share one deadline
  // counted from `start`, so later addresses get only the time left. On failure, `why` and `error`
  // describe the last address tried. AI_NUMERICSERV means `service` must be digits.
  bool Connect(const std::string& host, const std::string& service, uint32_t limitMs, std::string& why,
               ChannelError& error) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int g = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (g != 0) {
      // For EAI_SYSTEM the cause is in errno; for other codes gai_strerror names it.
      const std::string cause = g == EAI_SYSTEM ? ErrnoText(errno) : ::gai_strerror(g);
      error = {"getaddrinfo", g, cause};
      why = "the host " + host + " was not found (" + cause + ")";
      return false;
    }
    const uint32_t start = TickCount();
    why.clear();
    for (addrinfo* ai = list; ai != nullptr && m_fd < 0; ai = ai->ai_next) {
      const std::string where = AddressText(ai->ai_addr) + " port " + service;
      // The socket is non-blocking from creation, so connect returns EINPROGRESS at once and the
      // deadline can be enforced.
      int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
      if (fd < 0) {
        const int e = errno;
        error = {"socket", e, ErrnoText(e)};
        why = "cannot connect to " + where + " (" + ErrnoText(e) + ")";
        continue;
      }
      int e = 0;
      if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        e = errno;
        if (e == EINPROGRESS) e = AwaitConnection(fd, start, limitMs);
      }
      if (e != 0) {
        ::close(fd);
        error = {"connect", e, ErrnoText(e)};
        why = "cannot connect to " + where + " (" + (e == ETIMEDOUT ? "no answer within " + std::to_string(limitMs) + " ms" : ErrnoText(e)) + ")";
        continue;
      }
      // A stop-and-wait link sends short frames and waits for each answer:
      // Nagle's delay would hold every one of them back.
      const int one = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      m_fd = fd;
      // Called after m_fd is set, because QuickAck works on m_fd.
      QuickAck();
    }
    ::freeaddrinfo(list);
    // An empty `why` here means no address was tried at all, since each failed try sets it.
    if (m_fd < 0 && why.empty()) why = "the host " + host + " has no address to connect to";
    return m_fd >= 0;
  }

  // Retries on EINTR. recv returning 0 is the server's close, reported as -1; EAGAIN means no
  // bytes right now, reported as 0.
  int Receive(uint8_t* buffer, size_t n, ChannelError& error) override {
    while (true) {
      const ssize_t r = ::recv(m_fd, buffer, n, 0);
      if (r > 0) {
        // The quick-ack request is renewed after each read that brought bytes.
        QuickAck();
        return static_cast<int>(r);
      }
      if (r == 0) {
        error = {"recv", 0, "the server closed the connection"};
        return -1;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      const int e = errno;
      error = {"recv", e, ErrnoText(e)};
      return -1;
    }
  }

  int Send(const uint8_t* bytes, size_t n, ChannelError& error) override {
    while (true) {
      // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising
      // SIGPIPE.
      const ssize_t r = ::send(m_fd, bytes, n, MSG_NOSIGNAL);
      if (r >= 0) return static_cast<int>(r);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
      const int e = errno;
      error = {"send", e, ErrnoText(e)};
      return -1;
    }
  }

  // Retries on EINTR with the full limit again; a negative limit makes poll wait with no limit.
  int Wait(bool forWriting, int limitMs, ChannelError& error) override {
    while (true) {
      pollfd p{m_fd, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0};
      const int r = ::poll(&p, 1, limitMs);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        const int e = errno;
        error = {"poll", e, ErrnoText(e)};
        return -1;
      }
      // A hang-up or an error shows as readable: the next receive names it.
      return r > 0 ? 1 : 0;
    }
  }

  void Close() override {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

 private:
  // A server that writes an answer in pieces with Nagle's algorithm on (as
  // ser2net does) holds each piece until the last is acknowledged, and a
  // delayed acknowledgement holds that for 40 ms: on every request of a
  // stop-and-wait link. The kernel falls back to delaying after a while,
  // so the wish is repeated after every read.
  void QuickAck() {
#ifdef TCP_QUICKACK
    const int one = 1;
    (void)::setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
  }

  // Uses unsigned subtraction, so a wrap of TickCount between start and now still gives the right
  // elapsed time. The +1 keeps the poll from ending just short of the deadline: with a limit of
  // 1000 and 999 elapsed, it polls 2 ms. A poll that times out loops back to the deadline check,
  // which then returns ETIMEDOUT.
  static int AwaitConnection(int fd, uint32_t start, uint32_t limitMs) {
    while (true) {
      const uint32_t elapsed = TickCount() - start;
      if (elapsed > limitMs) return ETIMEDOUT;
      pollfd p{fd, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(limitMs - elapsed + 1));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return errno;
      if (r == 0) continue;
      int e = 0;
      socklen_t len = sizeof e;
      // SO_ERROR holds the outcome of the pending connect: 0 when it succeeded, else the errno it
      // failed with.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) return errno;
      return e;
    }
  }

  // -1 while not connected; Close sets it back to -1, so a second Close does nothing.
  int m_fd = -1;
};

}  // namespace

std::unique_ptr<NetSocket> MakeSystemSocket() { return std::make_unique<PosixSocket>(); }

// Resolves without a service; a failure returns an empty list, and each entry is an address's
// numeric text.
std::vector<std::string> ResolveHostAddresses(const std::string& host) {
  std::vector<std::string> out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return out;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) out.push_back(AddressText(ai->ai_addr));
  ::freeaddrinfo(list);
  return out;
}

}  // namespace zev
