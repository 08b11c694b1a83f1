// The Telnet decoder against whatever a server may send: no crash, no
// unbounded memory, time linear in the input, and the input fed in two
// parts decodes as the whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/telnet_codec.h"

namespace {

struct Collected : zev::TelnetDecoder::Sink {
  std::vector<uint8_t> data;
  std::vector<uint8_t> events;
  void OnData(const uint8_t* b, size_t n) override { data.insert(data.end(), b, b + n); }
  void OnOption(uint8_t verb, uint8_t option) override {
    events.push_back(verb);
    events.push_back(option);
  }
  void OnSubnegotiation(const uint8_t* b, size_t n, bool cut) override {
    if (n > zev::telnet::kMaxSubnegotiation) std::abort();
    events.push_back(cut ? 1 : 0);
    events.insert(events.end(), b, b + n);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t n) {
  if (n == 0) return 0;
  const size_t split = bytes[0] % n;
  Collected whole;
  zev::TelnetDecoder().Feed(bytes + 1, n - 1, whole);
  if (whole.data.size() > n) std::abort();
  Collected parts;
  zev::TelnetDecoder d;
  d.Feed(bytes + 1, split > 0 ? split - 1 : 0, parts);
  d.Feed(bytes + (split > 0 ? split : 1), n - (split > 0 ? split : 1), parts);
  if (parts.data != whole.data || parts.events != whole.events) std::abort();
  // What the encoder doubles decodes back to itself.
  std::vector<uint8_t> wire;
  zev::AppendTelnetData(bytes, n, wire);
  Collected round;
  zev::TelnetDecoder().Feed(wire.data(), wire.size(), round);
  if (round.data != std::vector<uint8_t>(bytes, bytes + n) || !round.events.empty()) std::abort();
  return 0;
}
