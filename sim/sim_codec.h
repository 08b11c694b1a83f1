#pragma once
// The simulator's own frame format code. It is written apart from the tool's
// codec on purpose: both sides of the wire must not share a blind spot.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zev5sim {

inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;

// DLE STX, stuffed payload, DLE ETX, check byte (stuffed too).
std::vector<std::uint8_t> EncodeFrame(const std::vector<std::uint8_t>& payload);
// The same with a check byte given by the caller: how damaged frames are made.
std::vector<std::uint8_t> EncodeFrameWithCheck(const std::vector<std::uint8_t>& payload, std::uint8_t check);
std::uint8_t CheckOf(const std::vector<std::uint8_t>& payload);

// Recognises frames in a byte stream fed in arbitrary pieces. A damaged frame
// is dropped and the decoder hunts for the next start marker, like a loader
// that simply waits for the tool's next attempt.
class FrameDecoder {
 public:
  enum class Event { None, Frame, BadFraming, BadCheck, TooLong };

  explicit FrameDecoder(std::size_t maxPayload = 4096) : m_max(maxPayload) {}

  // Takes one byte; on Event::Frame the payload is in Payload() until the
  // next call.
  Event Feed(std::uint8_t byte);
  const std::vector<std::uint8_t>& Payload() const { return m_payload; }
  // Forget any frame in progress (bytes at a wrong line speed, a new session).
  void Reset();
  bool InFrame() const { return m_state != State::Hunt && m_state != State::HuntEscape; }

 private:
  enum class State { Hunt, HuntEscape, Payload, PayloadEscape, Check, CheckEscape };
  Event Store(std::uint8_t b);
  Event Compare(std::uint8_t c);

  std::size_t m_max;
  State m_state = State::Hunt;
  std::uint8_t m_check = 0;
  bool m_overflow = false;
  std::vector<std::uint8_t> m_payload;
};

}  // namespace zev5sim
