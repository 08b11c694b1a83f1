#pragma once
// One box behind one port: its channel, the link on it, the command set on
// the link, and what belongs to that box alone (the stop request, the last
// progress percentage shown). Nothing of it is shared with another session,
// so sessions on several ports run in parallel threads; the window has one.

#include <atomic>
#include <cstdint>
#include <memory>

#include "link/loader_link.h"
#include "link/serial_channel.h"
#include "link/stop_request.h"
#include "loader/box_events.h"
#include "loader/loader_commands.h"

namespace zev {

class BoxSession {
 public:
  // On a channel of its own. `outsideStop`, when given, is a flag (set by a
  // signal handler) that stops this session too; it must outlive it.
  explicit BoxSession(std::unique_ptr<SerialChannel> channel, const std::atomic<bool>* outsideStop = nullptr);
  // On a channel the caller keeps owning (an in-memory box it looks into).
  explicit BoxSession(SerialChannel& channel, const std::atomic<bool>* outsideStop = nullptr);
  BoxSession(const BoxSession&) = delete;
  BoxSession& operator=(const BoxSession&) = delete;

  LoaderLink& Link() { return m_link; }
  const LoaderLink& Link() const { return m_link; }
  LoaderCommands& Commands() { return m_commands; }
  StopRequest& Stop() { return m_stop; }
  const StopRequest& Stop() const { return m_stop; }

  // The last firmware percentage this box's StatusLine showed: it outlives
  // an update, so a second update in the same session shows a percentage
  // only once it differs from the last one the first showed.
  uint16_t& FirmwareProgressShown() { return m_firmwareProgressShown; }

  // The observer of the procedure under way (none when null): told what the
  // link notices by itself, a lost connection, when it notices it.
  void Watch(BoxObserver* observer) { m_observer = observer; }
  BoxObserver* Watcher() const { return m_observer; }

 private:
  void TellLoss();

  // Declared before the link, which reads it on every request.
  StopRequest m_stop;
  LoaderLink m_link;
  LoaderCommands m_commands;
  uint16_t m_firmwareProgressShown = 0;
  BoxObserver* m_observer = nullptr;
};

// `observer` watches the session for a scope; the one before it again after.
class SessionWatch {
 public:
  SessionWatch(BoxSession& session, BoxObserver& observer) : m_session(session), m_before(session.Watcher()) {
    m_session.Watch(&observer);
  }
  ~SessionWatch() { m_session.Watch(m_before); }
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

 private:
  BoxSession& m_session;
  BoxObserver* m_before;
};

// A session on the system's serial ports.
std::unique_ptr<BoxSession> MakeSystemSession(const std::atomic<bool>* outsideStop = nullptr);

}  // namespace zev
