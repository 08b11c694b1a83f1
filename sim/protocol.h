#pragma once
// The loader's side of the wire without the wire: line-speed judgement,
// negotiation, transaction headers, command dispatch into the Device and the
// switchable answer faults. Bytes come in with the speed the tool had set;
// frames go out as a schedule of timed chunks that the pty front end writes.
//
// Time is whatever the caller says it is: every call takes `now`, so the
// whole line can be played through without a clock. With --pace an incoming
// byte is only there once it would have crossed the wire (bytes queue up
// behind each other as on a UART), and a request is handled when its last
// byte is there; the front end learns when that is from Tick.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/device.h"
#include "sim/options.h"
#include "sim/sim_codec.h"

namespace zev5sim {

using Clock = std::chrono::steady_clock;

struct OutChunk {
  Clock::time_point due;
  std::vector<std::uint8_t> bytes;
  // False for the later pieces of a frame: nothing may go in between.
  bool startsUnit = true;
};

class Protocol {
 public:
  // direction is "rx" or "tx"; called for every payload received as a frame
  // at the right speed and every answer payload sent.
  using Logger = std::function<void(const char* direction, const std::vector<std::uint8_t>& payload)>;

  Protocol(const SimOptions& options, Device& device, Logger logger = {});

  // Bytes read from the line while the tool's port ran at toolSpeed
  // (0 when it runs at a speed outside the table). Bytes sent at a speed other
  // than the loader's reach the frame decoder as the garbage a UART would
  // read (see Misread).
  void Receive(const std::uint8_t* data, std::size_t n, std::uint32_t toolSpeed, Clock::time_point now);

  std::deque<OutChunk>& Output() { return m_out; }
  // Time-driven work: requests whose last byte has arrived by now, late copies
  // and chatter. Call whenever the line may be idle and at the latest at the
  // time it returns (Clock::time_point::max(): nothing pending).
  Clock::time_point Tick(Clock::time_point now);
  std::uint32_t Speed() const { return m_speed; }
  bool SessionOpen() const { return m_session; }
  // StartFirmware was answered and the simulator was told to exit then.
  bool ExitRequested() const { return m_exitRequested; }
  long CommandAnswers() const { return m_answers; }

 private:
  struct RxByte {
    Clock::time_point arrived;  // when its stop bit is in
    std::uint8_t byte;
    std::uint32_t speed;  // the tool's
  };
  struct RxFrame {
    std::vector<std::uint8_t> payload;
    Clock::time_point arrived;
  };

  // Decodes received bytes and handles each frame they complete once its
  // last byte is in by `now`, one at a time and in order: bytes behind a
  // frame are judged only after it was handled, since it may move the speed.
  void Advance(Clock::time_point now);
  void Decode(const RxByte& in);
  void OnFrame(const std::vector<std::uint8_t>& payload, Clock::time_point now);
  void Negotiation(const std::vector<std::uint8_t>& payload, Clock::time_point now);
  void Command(const std::vector<std::uint8_t>& payload, Clock::time_point now);
  void SendNegotiation(const std::vector<std::uint8_t>& payload, Clock::time_point now);
  void SendCommandAnswer(std::vector<std::uint8_t> payload, Clock::time_point now);
  // `continues`: the bytes go on a frame whose first part is already queued.
  void Schedule(std::vector<std::uint8_t> bytes, Clock::time_point due, bool continues = false);
  // The loader is single-threaded: nothing new is looked at before what it
  // has sent and is working on is done.
  Clock::time_point Free(Clock::time_point t) const { return std::max({t, m_lastDue, m_busyUntil}); }

  const SimOptions& m_options;
  Device& m_device;
  Logger m_logger;
  FrameDecoder m_decoder;
  std::deque<RxByte> m_rx;             // read but not yet decoded
  std::optional<RxFrame> m_rxFrame;    // decoded, waiting for its time
  Clock::time_point m_rxRunStart{};    // bytes sent back to back since then...
  std::uint64_t m_rxRunBytes = 0;      // ...this many...
  std::uint32_t m_rxRunSpeed = 0;      // ...at this speed
  Clock::time_point m_rxLineFree{};    // the last received byte's stop bit
  Clock::time_point m_busyUntil{};     // end of the current command's work
  std::deque<OutChunk> m_out;
  std::deque<OutChunk> m_late;  // late copies, in the order they fall due
  Clock::time_point m_lastDue{};
  Clock::time_point m_nextChatter{};
  std::uint32_t m_speed;
  bool m_session = true;
  bool m_attention = false;
  int m_lastByte = -1;
  long m_answers = 0;
  bool m_exitRequested = false;
};

}  // namespace zev5sim
