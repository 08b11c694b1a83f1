#pragma once
// Ports behind a serial device server, named by URL: rfc2217://HOST:PORT
// (the server speaks RFC 2217 and sets its line as the tool asks) and
// socket://HOST:PORT (raw bytes; the line runs at the server's speed).
// HOST is a name, an IPv4 address, or an IPv6 address in brackets.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/serial_channel.h"

namespace zev {

// True for a text that starts like a network port's URL (scheme case
// ignored), whether or not the rest is well formed.
bool IsNetworkPortName(const std::string& name);

struct NetworkPortAddress {
  ChannelKind kind = ChannelKind::kSocket;
  std::string host;     // without brackets
  std::string service;  // the port number, as decimal digits
  // Why the URL cannot be used; the rest is empty then.
  std::string error;
};
NetworkPortAddress ParseNetworkPort(const std::string& url);

// Whether two URLs reach one server port: the same port number on hosts
// that share an address once resolved (localhost and 127.0.0.1). A host that
// does not resolve is compared by its name.
bool SameNetworkPort(const std::string& a, const std::string& b);

// The system's TCP connection, as the network channel uses it: one
// connection, non-blocking once made.
class NetSocket {
 public:
  virtual ~NetSocket() = default;
  // Connects within `limitMs` to the first address of `host` that takes
  // the connection; false with `why` set ("the host was not found (...)",
  // "connection refused") and `error` the system's.
  virtual bool Connect(const std::string& host, const std::string& service, uint32_t limitMs, std::string& why,
                       ChannelError& error) = 0;
  // Bytes read (> 0), 0 when none are there now, -1 when the connection has
  // ended (`error` says how: closed by the server, reset, ...).
  virtual int Receive(uint8_t* buffer, size_t n, ChannelError& error) = 0;
  // Bytes sent (0 when the socket would block), -1 when the connection has ended.
  virtual int Send(const uint8_t* bytes, size_t n, ChannelError& error) = 0;
  // Waits up to `limitMs` until the socket is readable (or writable): 1,
  // 0 on time, -1 on an error (`error` set). A closed or reset connection
  // counts as readable: the next Receive tells.
  virtual int Wait(bool forWriting, int limitMs, ChannelError& error) = 0;
  virtual void Close() = 0;
};
std::unique_ptr<NetSocket> MakeSystemSocket();
// Every address `host` resolves to, as text; empty when it does not.
std::vector<std::string> ResolveHostAddresses(const std::string& host);


}  // namespace zev
