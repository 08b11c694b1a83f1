#pragma once
// The one hook on the loader link's frames: it prints every frame for
// --trace. Verdicts never come from it: each command's procedure returns its
// outcome itself.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "link/loader_link.h"

namespace zev::cli {

// "[   1.234] 115200 sent  5: 10 03 05 01 02" (raw attention bytes "sent*",
// answers to an earlier request that were passed over "stale"),
// 32 bytes to a line, further lines indented under the first byte.
std::string FormatTraceLine(uint32_t elapsedMs, LinkTraceSink::Direction direction, const uint8_t* bytes,
                            uint32_t n, uint32_t lineSpeed);

class LinkActivity : public LinkTraceSink {
 public:
  // `trace` null: nothing is printed. `clock` gives milliseconds since the run began.
  LinkActivity(std::ostream* trace, std::function<uint32_t()> clock);

  void OnTrace(Direction direction, const uint8_t* bytes, uint32_t n, uint32_t lineSpeed) override;

 private:
  std::ostream* m_trace;
  std::function<uint32_t()> m_clock;
};

// Installs a sink on a session's link for a scope: the link may outlive the
// sink, and must not keep pointing at one that is gone.
class ScopedTraceSink {
 public:
  ScopedTraceSink(LoaderLink& link, LinkTraceSink& sink) : m_link(link) { m_link.SetTraceSink(&sink); }
  ~ScopedTraceSink() { m_link.SetTraceSink(nullptr); }
  ScopedTraceSink(const ScopedTraceSink&) = delete;
  ScopedTraceSink& operator=(const ScopedTraceSink&) = delete;

 private:
  LoaderLink& m_link;
};

}  // namespace zev::cli
