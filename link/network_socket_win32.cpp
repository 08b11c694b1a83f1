// The network channel's TCP connection on Winsock.

#include <winsock2.h>
#include <ws2tcpip.h>
// After the two above, which it builds on.
#include <mstcpip.h>

#include <mutex>
#include <string>

#include "link/clock.h"
#include "link/network_port.h"
#include "text/system_error.h"

namespace zev {

namespace {

// Winsock is started once for the process and left running: a station's
// sessions connect and close from several threads.
bool StartWinsock() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    WSADATA data;
    started = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return started;
}

std::string AddressText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  }
  return text;
}

// The system's words for a Winsock error, without the number's prefix the
// POSIX build's messages do not have either.
std::string ErrorText(int e) {
  if (e == WSAECONNREFUSED) return "Connection refused";
  if (e == WSAECONNRESET) return "Connection reset by peer";
  if (e == WSAETIMEDOUT) return "Connection timed out";
  return SystemErrorText(static_cast<unsigned long>(e));
}

// Waits up to `limitMs` for `s` to be readable (or writable); 1, 0 on time,
// -1 on an error. A failed connect shows in the exception set.
int SelectOne(SOCKET s, bool forWriting, int limitMs) {
  fd_set set;
  fd_set failed;
  FD_ZERO(&set);
  FD_ZERO(&failed);
  FD_SET(s, &set);
  FD_SET(s, &failed);
  timeval t{limitMs / 1000, (limitMs % 1000) * 1000};
  const int r = ::select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, &failed, limitMs < 0 ? nullptr : &t);
  if (r == SOCKET_ERROR) return -1;
  return r > 0 ? 1 : 0;
}

class WinsockSocket final : public NetSocket {
 public:
  ~WinsockSocket() override { Close(); }

  bool Connect(const std::string& host, const std::string& service, uint32_t limitMs, std::string& why,
               ChannelError& error) override {
    if (!StartWinsock()) {
      error = {"WSAStartup", 0, "Winsock could not be started"};
      why = "the network is not available (WSAStartup failed)";
      return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int g = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (g != 0) {
      const std::string cause = SystemErrorText(static_cast<unsigned long>(g));
      error = {"getaddrinfo", g, cause};
      why = "the host " + host + " was not found (" + cause + ")";
      return false;
    }
    const uint32_t start = TickCount();
    why.clear();
    for (addrinfo* ai = list; ai != nullptr && m_socket == INVALID_SOCKET; ai = ai->ai_next) {
      const std::string where = AddressText(ai->ai_addr) + " port " + service;
      SOCKET s = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
      if (s == INVALID_SOCKET) {
        const int e = ::WSAGetLastError();
        error = {"socket", e, ErrorText(e)};
        why = "cannot connect to " + where + " (" + ErrorText(e) + ")";
        continue;
      }
      u_long nonBlocking = 1;
      ::ioctlsocket(s, FIONBIO, &nonBlocking);
      int e = 0;
      if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) != 0) {
        e = ::WSAGetLastError();
        if (e == WSAEWOULDBLOCK) e = AwaitConnection(s, start, limitMs);
      }
      if (e != 0) {
        ::closesocket(s);
        error = {"connect", e, ErrorText(e)};
        why = "cannot connect to " + where + " (" +
              (e == WSAETIMEDOUT ? "no answer within " + std::to_string(limitMs) + " ms" : ErrorText(e)) + ")";
        continue;
      }
      // A stop-and-wait link sends short frames and waits for each answer:
      // Nagle's delay would hold every one of them back.
      const BOOL one = TRUE;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
      // A server that writes an answer in pieces with Nagle's algorithm on
      // (as ser2net does) holds each piece until the last is acknowledged,
      // and Windows delays an acknowledgement up to 200 ms: every segment
      // is acknowledged at once where the system lets us ask (Windows 10
      // and later; elsewhere the request fails, harmlessly).
      DWORD everySegment = 1;
      DWORD returned = 0;
      (void)::WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &everySegment, sizeof everySegment, nullptr, 0, &returned,
                       nullptr, nullptr);
      m_socket = s;
    }
    ::freeaddrinfo(list);
    if (m_socket == INVALID_SOCKET && why.empty()) why = "the host " + host + " has no address to connect to";
    return m_socket != INVALID_SOCKET;
  }

  int Receive(uint8_t* buffer, size_t n, ChannelError& error) override {
    const int r = ::recv(m_socket, reinterpret_cast<char*>(buffer), static_cast<int>(n), 0);
    if (r > 0) return r;
    if (r == 0) {
      error = {"recv", 0, "the server closed the connection"};
      return -1;
    }
    const int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return 0;
    error = {"recv", e, ErrorText(e)};
    return -1;
  }

  int Send(const uint8_t* bytes, size_t n, ChannelError& error) override {
    const int r = ::send(m_socket, reinterpret_cast<const char*>(bytes), static_cast<int>(n), 0);
    if (r >= 0) return r;
    const int e = ::WSAGetLastError();
    if (e == WSAEWOULDBLOCK) return 0;
    error = {"send", e, ErrorText(e)};
    return -1;
  }

  int Wait(bool forWriting, int limitMs, ChannelError& error) override {
    const int r = SelectOne(m_socket, forWriting, limitMs);
    if (r < 0) {
      const int e = ::WSAGetLastError();
      error = {"select", e, ErrorText(e)};
    }
    return r;
  }

  void Close() override {
    if (m_socket != INVALID_SOCKET) ::closesocket(m_socket);
    m_socket = INVALID_SOCKET;
  }

 private:
  static int AwaitConnection(SOCKET s, uint32_t start, uint32_t limitMs) {
    while (true) {
      const uint32_t elapsed = TickCount() - start;
      if (elapsed > limitMs) return WSAETIMEDOUT;
      const int r = SelectOne(s, true, static_cast<int>(limitMs - elapsed + 1));
      if (r < 0) return ::WSAGetLastError();
      int e = 0;
      int len = sizeof e;
      if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&e), &len) != 0) return ::WSAGetLastError();
      if (e != 0) return e;
      if (r == 0) continue;
      return 0;
    }
  }

  SOCKET m_socket = INVALID_SOCKET;
};

}  // namespace

std::unique_ptr<NetSocket> MakeSystemSocket() { return std::make_unique<WinsockSocket>(); }

std::vector<std::string> ResolveHostAddresses(const std::string& host) {
  std::vector<std::string> out;
  if (!StartWinsock()) return out;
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
