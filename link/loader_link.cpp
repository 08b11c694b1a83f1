#include "link/loader_link.h"

#include <cstring>

#include "link/frame_codec.h"
#include "link/line_speeds.h"

namespace zev {

namespace {
constexpr uint8_t kHelloCode = 0x01;
constexpr uint8_t kSpeedCode = 0x03;
constexpr uint32_t kNegotiationTimeLimitMs = 200;
constexpr uint32_t kNegotiationPauseMs = 300;
constexpr int kAttempts = 3;
// Before a request goes out, a frame already under way gets this long per
// byte to arrive whole, so that it can be judged rather than cut in half.
constexpr uint32_t kDrainByteLimitMs = 20;
// At most this many unread frames are judged before a request; what is left
// is discarded as before (a line that chatters without end cannot hold the
// request up).
constexpr int kDrainFrames = 16;
}  // namespace

LoaderLink::LoaderLink(std::unique_ptr<SerialChannel> channel, const StopRequest* stop)
    : m_ownedChannel(std::move(channel)), m_channel(m_ownedChannel.get()), m_stop(stop) {}

LoaderLink::LoaderLink(SerialChannel& channel, const StopRequest* stop) : m_channel(&channel), m_stop(stop) {}

LoaderLink::~LoaderLink() { CloseLink(); }

uint32_t LoaderLink::AnswerTimeLimit(uint32_t n, uint32_t lineSpeed, uint32_t extraMs) {
  if (lineSpeed == 0) lineSpeed = kOpeningLineSpeed;
  return (n + 2 + 1500) * 10000u / lineSpeed + extraMs + 200;
}

ResultCode LoaderLink::Send(uint32_t n) {
  if (m_trace) m_trace->OnTrace(LinkTraceSink::Direction::kSent, m_requestFrame, n, m_channel->LineSpeed());
  return SendFrame(*m_channel, m_requestFrame, n);
}

int LoaderLink::Receive(uint32_t timeLimitMs) {
  int r = ReceiveFrame(*m_channel, m_answerFrame, sizeof m_answerFrame, timeLimitMs);
  if (r >= 0) Trace(LinkTraceSink::Direction::kReceived, r);
  return r;
}

void LoaderLink::Trace(LinkTraceSink::Direction direction, int n) {
  if (m_trace) m_trace->OnTrace(direction, m_answerFrame, static_cast<uint32_t>(n), m_channel->LineSpeed());
}

ResultCode LoaderLink::ProbeSpeed(uint32_t speed) {
  static const uint8_t kAttention[2] = {0xDB, 0xDE};
  if (StopBlocks()) return kInterrupted;
  ResultCode r = m_channel->SetLineSpeed(speed);
  if (r == kOk) {
    if (m_trace) m_trace->OnTrace(LinkTraceSink::Direction::kSentRaw, kAttention, 2, speed);
    r = m_channel->WriteBytes(kAttention, 2);
  }
  if (r == kDeviceGone || m_channel->Pause(kNegotiationPauseMs) == kDeviceGone) return kDeviceGone;
  if (r != kOk) return kNoAnswer;
  m_requestFrame[0] = 0x00;
  m_requestFrame[1] = 0x01;
  m_requestFrame[2] = kHelloCode;
  r = Send(3);
  if (r != kOk) return r == kDeviceGone ? r : kNoAnswer;
  r = Receive(kNegotiationTimeLimitMs + m_channel->LatencyMarginMs());
  if (r == kDeviceGone) return r;
  return r == 3 ? kOk : kNoAnswer;
}

ResultCode LoaderLink::NegotiateSpeed(uint32_t requested) {
  if (!m_channel->SetsLineSpeed()) {
    // The far line runs at the server's speed, which nothing here can
    // change: the box must be listening at it already, and a Speed request
    // would only move the box away from it.
    ResultCode r = ProbeSpeed(requested);
    if (r == kOk || r == kDeviceGone || r == kInterrupted) return r;
    m_noAnswerHint = m_portName + ": no answer at " + std::to_string(requested) +
                     " bit/s; on a raw TCP port the line speed is set at the server (-b tells the tool which it is)";
    return kNoAnswer;
  }
  int highest = kLineSpeedCount - 1;
  ResultCode r = m_channel->SetLineSpeed(kLineSpeeds[highest]);
  if (r == kDeviceGone) return r;
  if (r != kOk) --highest;
  if (requested > kLineSpeeds[highest]) requested = kLineSpeeds[highest];

  r = ProbeSpeed(requested);
  if (r == kOk || r == kDeviceGone) return r;

  bool found = false;
  for (int i = 0; i <= highest && !found; ++i) {
    r = ProbeSpeed(kLineSpeeds[i]);
    if (r == kDeviceGone) return r;
    found = r == kOk;
  }
  if (!found) return StopBlocks() ? kInterrupted : kNoAnswer;

  m_requestFrame[0] = 0x00;
  m_requestFrame[1] = 0x05;
  m_requestFrame[2] = kSpeedCode;
  m_requestFrame[3] = static_cast<uint8_t>(requested >> 24);
  m_requestFrame[4] = static_cast<uint8_t>(requested >> 16);
  m_requestFrame[5] = static_cast<uint8_t>(requested >> 8);
  m_requestFrame[6] = static_cast<uint8_t>(requested);
  r = Send(7);
  if (r != kOk) return r == kDeviceGone ? r : kPortError;
  r = Receive(kNegotiationTimeLimitMs + m_channel->LatencyMarginMs());
  if (r != 7) return r == kDeviceGone ? r : kPortError;
  if (m_channel->Pause(kNegotiationPauseMs) == kDeviceGone) return kDeviceGone;

  uint32_t agreed = (uint32_t{m_answerFrame[3]} << 24) | (uint32_t{m_answerFrame[4]} << 16) |
                    (uint32_t{m_answerFrame[5]} << 8) | m_answerFrame[6];
  r = m_channel->SetLineSpeed(agreed);
  if (r != kOk) return r == kDeviceGone ? r : kSpeedNotConfirmed;
  m_requestFrame[0] = 0x00;
  m_requestFrame[1] = 0x01;
  m_requestFrame[2] = kHelloCode;
  r = Send(3);
  if (r != kOk) return r == kDeviceGone ? r : kSpeedNotConfirmed;
  r = Receive(kNegotiationTimeLimitMs + m_channel->LatencyMarginMs());
  if (r == kDeviceGone) return r;
  return r == 3 ? kOk : kSpeedNotConfirmed;
}

ResultCode LoaderLink::OpenLink(const ResolvedPort& port, uint32_t speed) {
  const std::string& portName = port.name;
  if (m_open) CloseLink();  // callers close first; never leak a port if one does not
  m_openFailure.clear();
  m_noAnswerHint.clear();
  m_lostText.clear();
  if (StopBlocks()) return kInterrupted;
  m_portName = portName;
  ResultCode r = m_channel->OpenChannel(port);
  if (r != kOk) {
    m_openFailure = m_channel->OpenFailureText();
    if (m_openFailure.empty()) m_openFailure = portName + ": cannot be opened";
    return r;
  }
  r = NegotiateSpeed(speed);
  if (r == kDeviceGone) return LoseConnection();
  if (r != kOk) {
    m_channel->CloseChannel();
    return r;
  }
  m_open = true;
  ForgetAnswers();
  m_sequence = 0;
  m_headerFlag = kHeaderFlag;
  return kOk;
}

void LoaderLink::CloseLink() {
  if (!m_open) return;
  m_channel->CloseChannel();
  m_open = false;
}

ResultCode LoaderLink::LoseConnection() {
  const bool first = m_lostText.empty();
  m_lostText = m_channel->LostText();
  if (m_lostText.empty()) m_lostText = m_portName + ": the device was removed";
  // Nothing more is tried on it; the port is let go at once, so that the
  // adapter can come back under its name.
  m_channel->CloseChannel();
  m_open = false;
  if (first && m_onLost) m_onLost();
  return kConnectionLost;
}

ResultCode LoaderLink::Pause(uint32_t milliseconds) {
  if (!m_open) {
    SleepPause(milliseconds);
    return kOk;
  }
  return m_channel->Pause(milliseconds) == kDeviceGone ? LoseConnection() : kOk;
}

LoaderLink::AnswerKind LoaderLink::JudgeAnswer(int r) const {
  if (r < 2) return AnswerKind::kMalformed;
  const int bodyLength = ((m_answerFrame[0] & 7) << 8) + m_answerFrame[1];
  if (r != bodyLength + 2) return AnswerKind::kMalformed;
  // An answer that carries the flag echoes the request's sequence bits; one
  // with other bits belongs to an earlier request (a late answer, a
  // duplicate) and must not be taken for this one's. Answers without the
  // flag say nothing about their request and are taken as they come.
  if ((m_answerFrame[0] & kHeaderFlag) == 0) return AnswerKind::kThisRequest;
  return (m_answerFrame[0] & kSequenceBits) == (m_requestFrame[0] & kSequenceBits) ? AnswerKind::kThisRequest
                                                                                   : AnswerKind::kEarlierRequest;
}

namespace {
bool SameFrame(const uint8_t* a, uint32_t lengthA, const uint8_t* b, uint32_t lengthB) {
  return lengthA == lengthB && std::memcmp(a, b, lengthA) == 0;
}
}  // namespace

bool LoaderLink::Contradicts(int r) const {
  if ((m_answerFrame[0] & kHeaderFlag) == 0) return false;  // says nothing of its request
  const TakenAnswer& taken = m_taken[m_answerFrame[0] >> 6];
  return taken.known && !SameFrame(taken.bytes, taken.length, m_answerFrame, static_cast<uint32_t>(r));
}

void LoaderLink::ForgetAnswers() {
  for (TakenAnswer& t : m_taken) t.known = false;
  m_hasPending = false;
  m_pendingDiffer = false;
}

bool LoaderLink::DrainUnread(bool repeated) {
  const uint32_t start = m_channel->Ticks();
  for (int frames = 0; frames < kDrainFrames && m_channel->Ticks() - start <= kDrainByteLimitMs; ++frames) {
    const int r = ReceiveFrame(*m_channel, m_answerFrame, sizeof m_answerFrame, 0,
                               kDrainByteLimitMs + m_channel->LatencyMarginMs());
    if (r == kDeviceGone) {
      m_drainGone = true;
      break;
    }
    if (r == kByteTimeout || r == kPortLost) break;
    if (r < 0 || JudgeAnswer(r) == AnswerKind::kMalformed) continue;
    const bool ownBits = (m_answerFrame[0] & kHeaderFlag) != 0 &&
                         (m_answerFrame[0] & kSequenceBits) == (m_requestFrame[0] & kSequenceBits);
    if (repeated && ownBits) {
      // An answer to an earlier attempt of this very request, most likely;
      // it is judged against the answer this request takes in the end.
      Trace(LinkTraceSink::Direction::kPassedOver, r);
      if (!m_hasPending) {
        m_hasPending = true;
        m_pending.length = static_cast<uint32_t>(r);
        std::memcpy(m_pending.bytes, m_answerFrame, static_cast<size_t>(r));
      } else if (!SameFrame(m_pending.bytes, m_pending.length, m_answerFrame, static_cast<uint32_t>(r))) {
        m_pendingDiffer = true;
      }
      continue;
    }
    if (Contradicts(r)) {
      Trace(LinkTraceSink::Direction::kConflicting, r);
      return true;
    }
    Trace(LinkTraceSink::Direction::kPassedOver, r);
  }
  return false;
}

int LoaderLink::Transact(const uint8_t* request, uint32_t n, uint8_t* answer, int maxAnswer, uint32_t extraMs) {
  if (!m_open) return kLinkClosed;
  if (n > kMaxRequest) return kRequestTooLong;
  if (StopBlocks()) return kInterrupted;

  m_requestFrame[0] = static_cast<uint8_t>((n >> 8) | static_cast<uint8_t>(m_sequence << 6) | m_headerFlag);
  m_requestFrame[1] = static_cast<uint8_t>(n & 0xFF);
  ++m_sequence;
  if (n > 0) std::memcpy(m_requestFrame + 2, request, n);
  TakenAnswer& slot = m_taken[m_requestFrame[0] >> 6];
  m_hasPending = false;
  m_pendingDiffer = false;

  int r = -1;
  bool answered = false;
  bool written = false;
  for (int attempt = 0; attempt < kAttempts && !answered; ++attempt) {
    // A stop request ends the retries too; the attempt on the wire has had
    // its full time. A late answer to it proves nothing about a later one.
    if (attempt > 0 && StopBlocks()) {
      slot.known = false;
      return kInterrupted;
    }
    // What arrived unread is looked at before it goes: a late answer that
    // differs from the one taken for its request is the only sign there is
    // that the taken one belonged to another request.
    m_drainGone = false;
    if (DrainUnread(attempt > 0)) {
      m_channel->PurgeReceive();
      ForgetAnswers();
      return kLineNotClean;
    }
    if (m_drainGone) return LoseConnection();
    m_channel->PurgeReceive();
    const ResultCode sent = Send(n + 2);
    if (sent == kDeviceGone) return LoseConnection();
    if (sent != kOk) continue;
    if (!written && m_onWritten) m_onWritten();
    written = true;
    // A network port adds its round trip, and TCP may split the answer
    // anywhere: the margin goes to the byte limit inside the frame too.
    const uint32_t limit = AnswerTimeLimit(n, m_channel->LineSpeed(), extraMs) + m_channel->LatencyMarginMs();
    const uint32_t start = m_channel->Ticks();
    // Frames that belong to an earlier request are passed over; the wait
    // for this one's answer goes on within what is left of the limit, so a
    // line full of stale answers cannot stretch an attempt.
    while (true) {
      const uint32_t elapsed = m_channel->Ticks() - start;
      if (elapsed > limit) break;
      r = ReceiveFrame(*m_channel, m_answerFrame, sizeof m_answerFrame, limit - elapsed, limit);
      if (r == kDeviceGone) return LoseConnection();
      if (r < 0) break;
      const AnswerKind kind = JudgeAnswer(r);
      if (kind == AnswerKind::kEarlierRequest) {
        if (Contradicts(r)) {
          Trace(LinkTraceSink::Direction::kConflicting, r);
          ForgetAnswers();
          return kLineNotClean;
        }
        Trace(LinkTraceSink::Direction::kPassedOver, r);
        continue;
      }
      Trace(LinkTraceSink::Direction::kReceived, r);
      answered = kind == AnswerKind::kThisRequest;
      break;  // answered, or a frame too short for its header: this attempt is over
    }
  }
  if (!answered) {
    // A late answer to this request proves nothing about a later one.
    slot.known = false;
    return kNoAnswer;
  }
  // An earlier attempt's answer, found before a later attempt went out,
  // must agree with the one taken.
  if (m_hasPending && (m_pendingDiffer || !SameFrame(m_pending.bytes, m_pending.length, m_answerFrame,
                                                      static_cast<uint32_t>(r)))) {
    ForgetAnswers();
    return kLineNotClean;
  }
  if ((m_answerFrame[0] & kHeaderFlag) != 0) {
    slot.known = true;
    slot.length = static_cast<uint32_t>(r);
    std::memcpy(slot.bytes, m_answerFrame, static_cast<size_t>(r));
  } else {
    slot.known = false;
  }

  int m = r - 2;
  if (m > maxAnswer) return kAnswerTooLong;
  if (m > 0) std::memcpy(answer, m_answerFrame + 2, static_cast<size_t>(m));
  return m;
}

}  // namespace zev
