#pragma once
// The one hook on the loader link: it prints every frame for --trace and
// keeps a count of what crossed the wire. Verdicts never come from these
// counts: each command's procedure returns its outcome itself.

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
  // `trace` null: count only. `clock` gives milliseconds since the run began.
  LinkActivity(std::ostream* trace, std::function<uint32_t()> clock);

  void OnTrace(Direction direction, const uint8_t* bytes, uint32_t n, uint32_t lineSpeed) override;
  // Told the loader code of every request as it goes out.
  void WatchRequests(std::function<void(uint8_t code)> watcher) { m_watcher = std::move(watcher); }

  struct Counts {
    uint32_t framesSent = 0;     // frames, attention bytes not counted
    uint32_t bytesSentRaw = 0;   // attention bytes
    uint32_t framesReceived = 0; // well-formed frames only
    // The last frame sent has had no well-formed frame back.
    bool lastUnanswered = false;
  };
  const Counts& Total() const { return m_counts; }
  // Starts counting afresh for the next command; Total() keeps the sum.
  void Mark() { m_sinceMark = {}; }
  const Counts& SinceMark() const { return m_sinceMark; }

 private:
  std::ostream* m_trace;
  std::function<uint32_t()> m_clock;
  std::function<void(uint8_t)> m_watcher;
  Counts m_counts;
  Counts m_sinceMark;
};

// Installs a sink on the process-wide link for a scope; the link outlives
// every run, so it must not keep pointing at a sink that is gone.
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
