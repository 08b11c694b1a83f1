#pragma once
// The loader's side of the wire without the wire: line-speed judgement,
// negotiation, transaction headers, command dispatch into the Device and the
// switchable answer faults. Bytes come in with the speed the tool had set;
// frames go out as a schedule of timed chunks that the pty front end writes.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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
  // (0 when it runs at a speed outside the table).
  void Receive(const std::uint8_t* data, std::size_t n, std::uint32_t toolSpeed, Clock::time_point now);

  std::deque<OutChunk>& Output() { return m_out; }
  // Time-driven output (--chatter): call whenever the line may be idle;
  // returns when to call next, or Clock::time_point::max().
  Clock::time_point Tick(Clock::time_point now);
  std::uint32_t Speed() const { return m_speed; }
  bool SessionOpen() const { return m_session; }
  // StartFirmware was answered and the simulator was told to exit then.
  bool ExitRequested() const { return m_exitRequested; }
  long CommandAnswers() const { return m_answers; }

 private:
  void OnFrame(const std::vector<std::uint8_t>& payload, Clock::time_point now);
  void Negotiation(const std::vector<std::uint8_t>& payload, Clock::time_point now);
  void Command(const std::vector<std::uint8_t>& payload, Clock::time_point now);
  void SendNegotiation(const std::vector<std::uint8_t>& payload, Clock::time_point now);
  void SendCommandAnswer(std::vector<std::uint8_t> payload, Clock::time_point now);
  // `continues`: the bytes go on a frame whose first part is already queued.
  void Schedule(std::vector<std::uint8_t> bytes, Clock::time_point due, bool continues = false);

  const SimOptions& m_options;
  Device& m_device;
  Logger m_logger;
  FrameDecoder m_decoder;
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
