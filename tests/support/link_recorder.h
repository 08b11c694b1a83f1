#pragma once
// Records what crosses a LoaderLink (its trace), for tests that check the
// negotiation and the requests as the link sent them.

#include <cstdint>
#include <string>
#include <vector>

#include "link/loader_link.h"
#include "tests/support/scripted_channel.h"

namespace zev::testing {

struct LinkRecorder : LinkTraceSink {
  struct Entry {
    Direction direction;
    Bytes bytes;
    uint32_t speed;
  };
  std::vector<Entry> entries;
  void OnTrace(Direction d, const uint8_t* b, uint32_t n, uint32_t speed) override {
    entries.push_back({d, Bytes(b, b + n), speed});
  }
  // The speed of every pair of attention bytes, in order.
  std::vector<uint32_t> AttentionSpeeds() const {
    std::vector<uint32_t> out;
    for (const auto& e : entries) {
      if (e.direction == Direction::kSentRaw) out.push_back(e.speed);
    }
    return out;
  }
  // Every request payload sent, as hex text.
  std::vector<std::string> Sent() const {
    std::vector<std::string> out;
    for (const auto& e : entries) {
      if (e.direction == Direction::kSent) out.push_back(Hex(e.bytes));
    }
    return out;
  }
};

}  // namespace zev::testing
