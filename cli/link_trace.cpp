/*
 * Formats each link frame as one trace text of elapsed time, line speed, a five-character
 * direction tag, byte count and hex bytes. LinkActivity writes that text to its stream for every
 * OnTrace call, stamping it with its clock.
 */
#include "cli/link_trace.h"

#include <cstdio>

namespace zev::cli {

namespace {
constexpr uint32_t kBytesPerLine = 32;
}

std::string FormatTraceLine(uint32_t elapsedMs, LinkTraceSink::Direction direction, const uint8_t* bytes,
                            uint32_t n, uint32_t lineSpeed) {
  // The default tag is kept for a Direction value that none of the cases below names.
  const char* what = "sent*";
  switch (direction) {
    case LinkTraceSink::Direction::kReceived: what = "recv "; break;
    case LinkTraceSink::Direction::kSent: what = "sent "; break;
    case LinkTraceSink::Direction::kSentRaw: what = "sent*"; break;
    case LinkTraceSink::Direction::kPassedOver: what = "stale"; break;
    case LinkTraceSink::Direction::kConflicting: what = "clash"; break;
  }
  char head[64];
  // Elapsed milliseconds split into seconds and thousandths: 61000 gives "[  61.000]". If snprintf
  // reports an error, its negative result leaves the head empty.
  int headLength = std::snprintf(head, sizeof head, "[%4u.%03u] %6u %s %4u:", elapsedMs / 1000, elapsedMs % 1000,
                                 lineSpeed, what, n);
  std::string out(head, head + (headLength > 0 ? headLength : 0));
  const std::string indent(out.size(), ' ');
  for (uint32_t i = 0; i < n; ++i) {
    // A break goes before every 32nd byte, indented by the head's width, so bytes 32, 64, ...
    // start under byte 0.
    if (i > 0 && i % kBytesPerLine == 0) out += "\n" + indent;
    char b[4];
    std::snprintf(b, sizeof b, " %02X", bytes[i]);
    out += b;
  }
  out += '\n';
  return out;
}

LinkActivity::LinkActivity(std::ostream* trace, std::function<uint32_t()> clock)
    : m_trace(trace), m_clock(std::move(clock)) {}

void LinkActivity::OnTrace(Direction direction, const uint8_t* bytes, uint32_t n, uint32_t lineSpeed) {
  if (m_trace != nullptr) {
    *m_trace << FormatTraceLine(m_clock ? m_clock() : 0, direction, bytes, n, lineSpeed);
    // Flushing after each frame puts the line in the stream as the frame passes, not when the run
    // ends.
    m_trace->flush();
  }
}

}  // namespace zev::cli
