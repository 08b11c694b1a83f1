/*
 * Stands between a procedure and its front end and passes every event through. It keeps the
 * connection loss the session reports, adds the loss text under the next notice the command shows
 * and marks the loss as told. Finish gives a loss failure with no detail the loss's text and OS
 * error, and it sends a notice of its own only when none has told of the loss.
 */
#include "procedures/connection_loss.h"

#include "procedures/event_texts.h"

namespace zev {

void LossWatch::OnConnectionLost(const ConnectionLoss& loss) {
  m_loss = loss;
  m_front.OnConnectionLost(loss);
}

void LossWatch::OnNotice(const Notice& notice) {
  // Before any loss, or for a notice that is itself about the loss, the notice goes on unchanged;
  // the latter still counts as told, so Finish does not repeat it.
  if (!m_loss || notice.kind == NoticeKind::kConnectionLost) {
    m_told = m_told || notice.kind == NoticeKind::kConnectionLost;
    m_front.OnNotice(notice);
    return;
  }
  // Below the command's own words, as a port's complaint is shown.
  Notice told = notice;
  const std::string lost = ConnectionLostText(m_loss->text);
  // With no detail the loss text stands alone; otherwise it follows a blank line, as in "Transfer
  // failed!" followed by "The connection to the box was lost: X.".
  told.detail = told.detail.empty() ? lost : told.detail + "\n\n" + lost;
  m_told = true;
  m_front.OnNotice(told);
}

Outcome LossWatch::Finish(Outcome outcome) {
  if (!m_loss) return outcome;
  // Only a failure that is the loss itself and carries no detail of its own is filled in.
  if (outcome.failure.step == Step::kConnectionLost && outcome.failure.detail.empty()) {
    outcome.failure.detail = m_loss->text;
    outcome.failure.osError = m_loss->osError;
  }
  if (!m_told) {
    m_told = true;
    m_front.OnNotice({NoticeKind::kConnectionLost, m_loss->text});
  }
  return outcome;
}

}  // namespace zev
