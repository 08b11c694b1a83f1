// Network ports on Windows are not built yet: every connection is refused
// with a message that says so.

#include "link/network_port.h"

namespace zev {

namespace {

class UnavailableSocket final : public NetSocket {
 public:
  bool Connect(const std::string&, const std::string&, uint32_t, std::string& why, ChannelError& error) override {
    error = {"connect", 0, "not available"};
    why = "network ports are not available in this build for Windows";
    return false;
  }
  int Receive(uint8_t*, size_t, ChannelError& error) override {
    error = {"recv", 0, "not connected"};
    return -1;
  }
  int Send(const uint8_t*, size_t, ChannelError& error) override {
    error = {"send", 0, "not connected"};
    return -1;
  }
  int Wait(bool, int, ChannelError&) override { return 1; }
  void Close() override {}
};

}  // namespace

std::unique_ptr<NetSocket> MakeSystemSocket() { return std::make_unique<UnavailableSocket>(); }

std::vector<std::string> ResolveHostAddresses(const std::string&) { return {}; }

}  // namespace zev
