#pragma once
// A port whose device goes away (an adapter pulled out) ends a command at
// once, and the front end must say so in words that send the technician to
// the cable rather than the box. The procedures run their observer through a
// LossWatch, which watches the session for the loss, adds it to the notice
// the command shows anyway, or shows one of its own when the command has none.

#include <optional>

#include "loader/box_events.h"
#include "loader/box_session.h"

namespace zev {

class LossWatch final : public BoxObserver {
 public:
  LossWatch(BoxSession& session, BoxObserver& front) : m_front(front), m_watch(session, *this) {}

  void OnStatus(const StatusPoint& point) override { m_front.OnStatus(point); }
  void OnFlash(const FlashEvent& event) override { m_front.OnFlash(event); }
  void OnNotice(const Notice& notice) override;
  void OnBusy(bool busy) override { m_front.OnBusy(busy); }
  void OnConnectAttempt(int attempt, int attempts) override { m_front.OnConnectAttempt(attempt, attempts); }
  void OnIdentityRead() override { m_front.OnIdentityRead(); }
  void OnConnectionLost(const ConnectionLoss& loss) override;

  // The outcome as the front end gets it: a failure that is the lost
  // connection names the device and the cause, and the front end has been
  // told of the loss once.
  Outcome Finish(Outcome outcome);

 private:
  BoxObserver& m_front;
  SessionWatch m_watch;
  std::optional<ConnectionLoss> m_loss;
  bool m_told = false;
};

}  // namespace zev
