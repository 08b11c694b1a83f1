#pragma once
// A user's request to stop (Ctrl-C, SIGTERM, SIGHUP in the command-line
// program). It is honoured at transaction boundaries only: a request already
// on the wire gets its answer or its time limit, so the box is never left
// with half a frame, and the procedures above fail through their usual paths
// with kInterrupted. Handing the box back afterwards (leaving ISP mode,
// starting its firmware) must still reach it: that runs inside a
// HandBackScope.

#include <cstdint>

namespace zev {

// Async-signal-safe: only sets a flag.
void RequestInterrupt();
bool InterruptRequested();
void ClearInterrupt();

// True when a link operation should refuse to start: an interrupt was
// requested and no HandBackScope is open.
bool InterruptBlocksLink();

class HandBackScope {
 public:
  HandBackScope();
  ~HandBackScope();
  HandBackScope(const HandBackScope&) = delete;
  HandBackScope& operator=(const HandBackScope&) = delete;
};

}  // namespace zev
