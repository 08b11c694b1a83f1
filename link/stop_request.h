#pragma once
// A user's request to stop the work on one box. It is honoured at
// transaction boundaries only: a request already on the wire gets its answer
// or its time limit, so the box is never left with half a frame, and the
// procedures above fail through their usual paths with kInterrupted. Handing
// the box back afterwards (leaving ISP mode, starting its firmware) must still
// reach it: that runs inside a HandBackScope.
//
// Each session has its own; a front end that stops every box at once (a
// signal handler) hands each one the same outside flag to read as its own.

#include <atomic>

namespace zev {

class StopRequest {
 public:
  // `outside`, when given, is a flag set elsewhere (by a signal handler)
  // that counts as a request to this one too; it must outlive this object.
  explicit StopRequest(const std::atomic<bool>* outside = nullptr) : m_outside(outside) {}
  StopRequest(const StopRequest&) = delete;
  StopRequest& operator=(const StopRequest&) = delete;

  // Lock-free, so also safe from a signal handler and from another thread.
  void Request() { m_requested.store(true); }
  bool Requested() const { return m_requested.load() || (m_outside != nullptr && m_outside->load()); }
  // Forgets this object's own request; an outside flag stays as it is.
  void Clear() { m_requested.store(false); }
  // True when a link operation should refuse to start: a stop was requested
  // and no hand-back is under way.
  bool BlocksLink() const { return Requested() && m_handBackDepth.load() == 0; }

 private:
  friend class HandBackScope;
  const std::atomic<bool>* m_outside;
  std::atomic<bool> m_requested{false};
  std::atomic<int> m_handBackDepth{0};
  static_assert(std::atomic<bool>::is_always_lock_free);
};

class HandBackScope {
 public:
  explicit HandBackScope(StopRequest& stop) : m_stop(stop) { ++m_stop.m_handBackDepth; }
  ~HandBackScope() { --m_stop.m_handBackDepth; }
  HandBackScope(const HandBackScope&) = delete;
  HandBackScope& operator=(const HandBackScope&) = delete;

 private:
  StopRequest& m_stop;
};

}  // namespace zev
