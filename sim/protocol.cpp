#include "sim/protocol.h"

#include <algorithm>

#include "sim/uart.h"

namespace zev5sim {

namespace {

constexpr std::uint8_t kAttention1 = 0xDB;
constexpr std::uint8_t kAttention2 = 0xDE;
constexpr std::uint8_t kFlag = 0x10;
// Line noise that cannot be taken for a DLE.
const std::vector<std::uint8_t> kNoise{0x55, 0xAA, 0x02, 0x03, 0xFF, 0x7E, 0x00};

std::vector<std::uint8_t> SpeedBytes(std::uint32_t s) {
  return {static_cast<std::uint8_t>(s >> 24), static_cast<std::uint8_t>(s >> 16), static_cast<std::uint8_t>(s >> 8),
          static_cast<std::uint8_t>(s)};
}

}  // namespace

Protocol::Protocol(const SimOptions& options, Device& device, Logger logger)
    : m_options(options), m_device(device), m_logger(std::move(logger)), m_speed(options.speed) {}

void Protocol::Receive(const std::uint8_t* data, std::size_t n, std::uint32_t toolSpeed, Clock::time_point now) {
  for (std::size_t i = 0; i < n; ++i) {
    Clock::time_point arrived = now;
    if (m_options.wire.pace) {
      // A byte starts on the wire when it is written or when the one before
      // it is through, whichever is later; a run of bytes sent back to back
      // is timed from its start so that rounding does not add up.
      const std::uint32_t rate = toolSpeed ? toolSpeed : m_speed;
      if (now >= m_rxLineFree || rate != m_rxRunSpeed) {
        m_rxRunStart = std::max(now, m_rxLineFree);
        m_rxRunBytes = 0;
        m_rxRunSpeed = rate;
      }
      arrived = m_rxRunStart + WireTime(++m_rxRunBytes, rate);
      m_rxLineFree = arrived;
    }
    m_rx.push_back({arrived, data[i], toolSpeed});
  }
  Advance(now);
}

void Protocol::Advance(Clock::time_point now) {
  while (true) {
    if (m_rxFrame) {
      if (m_rxFrame->arrived > now) return;
      RxFrame frame = std::move(*m_rxFrame);
      m_rxFrame.reset();
      OnFrame(frame.payload, Free(frame.arrived));
      continue;
    }
    // Bytes are decoded as soon as they are read, ahead of their time: only
    // the frame they complete has to wait for its last one.
    if (m_rx.empty()) return;
    RxByte in = m_rx.front();
    m_rx.pop_front();
    Decode(in);
  }
}

void Protocol::Decode(const RxByte& in) {
  // Judged against the speed the loader has when the byte's turn comes: a
  // Speed request in front of it has been handled by then.
  const std::uint8_t b = in.speed == m_speed ? in.byte : Misread(in.byte, in.speed, m_speed);
  if (m_lastByte == kAttention1 && b == kAttention2) m_attention = true;
  m_lastByte = b;
  if (m_decoder.Feed(b) == FrameDecoder::Event::Frame) m_rxFrame = RxFrame{m_decoder.Payload(), in.arrived};
}

void Protocol::OnFrame(const std::vector<std::uint8_t>& payload, Clock::time_point now) {
  if (m_logger) m_logger("rx", payload);
  if (payload.size() < 2) return;
  if (payload[0] & kFlag)
    Command(payload, now);
  else
    Negotiation(payload, now);
}

void Protocol::Negotiation(const std::vector<std::uint8_t>& payload, Clock::time_point now) {
  if (payload == std::vector<std::uint8_t>{0x00, 0x01, 0x01}) {
    if (m_options.attentionFirst && !m_attention) return;
    m_session = true;
    SendNegotiation({0x00, 0x01, 0x01}, now);
    return;
  }
  if (payload.size() == 7 && payload[0] == 0x00 && payload[1] == 0x05 && payload[2] == 0x03) {
    if (!m_session || m_options.wire.refuseSpeed) return;
    std::uint32_t requested = (std::uint32_t(payload[3]) << 24) | (std::uint32_t(payload[4]) << 16) |
                              (std::uint32_t(payload[5]) << 8) | payload[6];
    // A speed outside the table cannot be set: stay where we are and say so.
    std::uint32_t agreed = m_options.agree.value_or(IsLineSpeed(requested) ? requested : m_speed);
    std::vector<std::uint8_t> answer{0x00, 0x05, 0x03};
    for (std::uint8_t b : SpeedBytes(agreed)) answer.push_back(b);
    SendNegotiation(answer, now);
    if (m_options.wire.silent) return;
    m_speed = agreed;
    // The tool confirms the new speed with a bare Hello, no attention bytes:
    // the negotiation itself has got the loader's attention.
    m_attention = true;
    m_decoder.Reset();
    m_lastByte = -1;
  }
}

void Protocol::Command(const std::vector<std::uint8_t>& payload, Clock::time_point now) {
  std::size_t length = (std::size_t(payload[0] & 0x07) << 8) | payload[1];
  if (payload.size() != length + 2 || !m_session) return;
  std::vector<std::uint8_t> body(payload.begin() + 2, payload.end());
  // The command is carried out before its answer starts, and nothing else
  // is looked at meanwhile.
  Clock::time_point done = now;
  if (!body.empty()) {
    if (auto w = m_options.workMs.find(body[0]); w != m_options.workMs.end()) done += std::chrono::milliseconds(w->second);
  }
  m_busyUntil = std::max(m_busyUntil, done);
  Answer a = m_device.Handle(body);
  if (a.present) {
    std::size_t n = a.body.size();
    std::vector<std::uint8_t> out;
    out.reserve(n + 2);
    out.push_back(static_cast<std::uint8_t>((payload[0] & 0xC0) | kFlag | ((n >> 8) & 0x07)));
    out.push_back(static_cast<std::uint8_t>(n & 0xFF));
    out.insert(out.end(), a.body.begin(), a.body.end());
    SendCommandAnswer(std::move(out), done);
  }
  if (a.endSession) {
    m_session = false;
    m_attention = false;
    if (m_options.exitOnStart) m_exitRequested = true;
  }
}

void Protocol::SendNegotiation(const std::vector<std::uint8_t>& payload, Clock::time_point now) {
  if (m_options.wire.silent) return;
  if (m_logger) m_logger("tx", payload);
  Schedule(EncodeFrame(payload), now + std::chrono::milliseconds(m_options.negotiationDelayMs));
}

void Protocol::SendCommandAnswer(std::vector<std::uint8_t> payload, Clock::time_point now) {
  long n = ++m_answers;
  const WireFaults& f = m_options.wire;
  if (f.silent || f.drop.count(n)) return;
  if (m_logger) m_logger("tx", payload);

  std::uint8_t check = CheckOf(payload);
  if (f.corruptCheck.count(n)) check = static_cast<std::uint8_t>(check ^ 0x5A);
  if (f.corruptBit.count(n)) payload.back() ^= 0x01;  // the line damaged it; the check is the sender's
  std::vector<std::uint8_t> frame = EncodeFrameWithCheck(payload, check);

  Clock::time_point due = now;
  if (auto d = f.delayMs.find(n); d != f.delayMs.end()) due += std::chrono::milliseconds(d->second);
  if (f.noise.count(n)) Schedule(kNoise, due);
  if (auto late = f.lateCopyMs.find(n); late != f.lateCopyMs.end()) {
    // Kept apart from the answer itself, so the copy cannot be dropped
    // together with it by the tool's purge before its next request.
    OutChunk copy{due + std::chrono::milliseconds(late->second), frame};
    auto at = std::find_if(m_late.begin(), m_late.end(), [&](const OutChunk& c) { return c.due > copy.due; });
    m_late.insert(at, std::move(copy));
  }
  int copies = f.duplicate.count(n) ? 2 : 1;
  for (int c = 0; c < copies; ++c) {
    if (auto g = f.gapMs.find(n); g != f.gapMs.end()) {
      std::size_t half = frame.size() / 2;
      Schedule(std::vector<std::uint8_t>(frame.begin(), frame.begin() + half), due);
      Schedule(std::vector<std::uint8_t>(frame.begin() + half, frame.end()),
               m_lastDue + std::chrono::milliseconds(g->second), true);
    } else {
      Schedule(frame, due);
    }
  }
}

Clock::time_point Protocol::Tick(Clock::time_point now) {
  Advance(now);
  Clock::time_point next = m_rxFrame ? m_rxFrame->arrived : Clock::time_point::max();
  // A late copy goes out when it falls due, ahead of answers that are not
  // yet due (that is how it arrives while the tool waits for one of them),
  // but never in the middle of a frame.
  while (!m_late.empty() && m_late.front().due <= now) {
    if (m_out.empty()) {
      Schedule(std::move(m_late.front().bytes), now);
    } else if (m_out.front().due > now && m_out.front().startsUnit) {
      m_out.push_front({now, std::move(m_late.front().bytes), true});
    } else {
      break;
    }
    m_late.pop_front();
  }
  if (!m_late.empty()) next = std::min(next, std::max(m_late.front().due, now + std::chrono::milliseconds(1)));
  const int chatter = m_options.wire.chatterMs;
  if (chatter > 0) {
    if (now >= m_nextChatter && m_out.empty()) {
      Schedule({0x55}, now);
      m_nextChatter = now + std::chrono::milliseconds(chatter);
    }
    next = std::min(next, std::max(m_nextChatter, now + std::chrono::milliseconds(1)));
  }
  return next;
}

void Protocol::Schedule(std::vector<std::uint8_t> bytes, Clock::time_point due, bool continues) {
  if (bytes.empty()) return;
  due = std::max(due, m_lastDue);
  if (!m_options.wire.pace) {
    m_out.push_back({due, std::move(bytes), !continues});
    m_lastDue = due;
    return;
  }
  // Line rate: 10 bits a byte. Bytes are handed out in pieces of about a
  // millisecond, each when its last bit would have arrived.
  Clock::time_point t = due;
  std::vector<std::uint8_t> piece;
  Clock::time_point pieceStart = due;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    piece.push_back(bytes[i]);
    t = due + WireTime(i + 1, m_speed);
    if (t - pieceStart >= std::chrono::milliseconds(1) || i + 1 == bytes.size()) {
      m_out.push_back({t, std::move(piece), !continues && pieceStart == due});
      piece.clear();
      pieceStart = t;
    }
  }
  m_lastDue = t;
}

}  // namespace zev5sim
