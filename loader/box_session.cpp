/*
 * Builds one box session in member order, stop flag before the link and link before the commands,
 * and wires the link's loss notice to the session's observer.
 */
#include "loader/box_session.h"

#include <utility>

namespace zev {

BoxSession::BoxSession(std::unique_ptr<SerialChannel> channel, const std::atomic<bool>* outsideStop)
    : m_stop(outsideStop), m_link(std::move(channel), &m_stop), m_commands(m_link) {
  TellLoss();
}

BoxSession::BoxSession(SerialChannel& channel, const std::atomic<bool>* outsideStop)
    : m_stop(outsideStop), m_link(channel, &m_stop), m_commands(m_link) {
  TellLoss();
}

void BoxSession::TellLoss() {
  // Reads m_observer at the moment of loss, so whichever observer is watching then is the one
  // told.
  m_link.OnLost([this] {
    if (m_observer != nullptr) m_observer->OnConnectionLost({m_link.LostText(), m_link.Channel().LastError().code});
  });
}

std::unique_ptr<BoxSession> MakeSystemSession(const std::atomic<bool>* outsideStop) {
  return std::make_unique<BoxSession>(MakeSystemSerialChannel(), outsideStop);
}

}  // namespace zev
