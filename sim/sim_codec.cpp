/*
 * Builds and recognises the simulator's frames. EncodeFrame wraps a payload in DLE STX … DLE ETX,
 * doubles every DLE and adds an XOR check byte. FrameDecoder is a six-state machine fed one byte
 * at a time. Every finished or damaged frame sends the decoder back to Hunt, so the next DLE STX
 * starts afresh.
 */
#include "sim/sim_codec.h"

namespace zev5sim {

// XOR of the unstuffed payload: for {0x10, 0x02, 0x03} that is 0x10 ^ 0x02 ^ 0x03 = 0x11, and an
// empty payload gives 0.
std::uint8_t CheckOf(const std::vector<std::uint8_t>& payload) {
  std::uint8_t check = 0;
  for (std::uint8_t b : payload) check ^= b;
  return check;
}

std::vector<std::uint8_t> EncodeFrame(const std::vector<std::uint8_t>& payload) {
  return EncodeFrameWithCheck(payload, CheckOf(payload));
}

std::vector<std::uint8_t> EncodeFrameWithCheck(const std::vector<std::uint8_t>& payload, std::uint8_t check) {
  std::vector<std::uint8_t> out;
  // Worst case: every payload byte is DLE and doubled, plus two start bytes, two end bytes and a
  // doubled check.
  out.reserve(payload.size() * 2 + 6);
  out.push_back(kDle);
  out.push_back(kStx);
  for (std::uint8_t b : payload) {
    out.push_back(b);
    if (b == kDle) out.push_back(kDle);
  }
  out.push_back(kDle);
  out.push_back(kEtx);
  out.push_back(check);
  if (check == kDle) out.push_back(kDle);
  return out;
}

void FrameDecoder::Reset() {
  m_state = State::Hunt;
  m_check = 0;
  m_overflow = false;
  m_payload.clear();
}

FrameDecoder::Event FrameDecoder::Store(std::uint8_t b) {
  m_state = State::Payload;
  // An over-long frame is read to its end and then refused, so that its tail
  // cannot be mistaken for the start of another frame.
  if (m_payload.size() >= m_max) {
    m_overflow = true;
  } else {
    m_payload.push_back(b);
  }
  // Dropped bytes still enter the check, which does no harm because Compare reports TooLong before
  // it looks at the check.
  m_check ^= b;
  return Event::None;
}

FrameDecoder::Event FrameDecoder::Compare(std::uint8_t c) {
  m_state = State::Hunt;
  if (m_overflow) return Event::TooLong;
  return c == m_check ? Event::Frame : Event::BadCheck;
}

FrameDecoder::Event FrameDecoder::Feed(std::uint8_t b) {
  switch (m_state) {
    case State::Hunt:
      if (b == kDle) m_state = State::HuntEscape;
      return Event::None;
    case State::HuntEscape:
      // Only DLE STX opens a frame; a DLE followed by anything else, even a second DLE, goes back
      // to Hunt, so DLE DLE STX is no start.
      if (b == kStx) {
        m_payload.clear();
        m_check = 0;
        m_overflow = false;
        m_state = State::Payload;
      } else {
        m_state = State::Hunt;
      }
      return Event::None;
    case State::Payload:
      if (b == kDle) {
        m_state = State::PayloadEscape;
        return Event::None;
      }
      return Store(b);
    case State::PayloadEscape:
      if (b == kEtx) {
        m_state = State::Check;
        return Event::None;
      }
      if (b == kDle) return Store(kDle);
      m_state = State::Hunt;
      return Event::BadFraming;
    case State::Check:
      if (b == kDle) {
        m_state = State::CheckEscape;
        return Event::None;
      }
      return Compare(b);
    case State::CheckEscape:
      if (b == kDle) return Compare(kDle);
      m_state = State::Hunt;
      return Event::BadFraming;
  }
  return Event::None;
}

}  // namespace zev5sim
