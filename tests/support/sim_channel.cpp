#include "tests/support/sim_channel.h"

#include <algorithm>

namespace zev::testing {

namespace {
using zev5sim::Clock;
using std::chrono::milliseconds;
}  // namespace

SimChannel::SimChannel(const std::vector<std::string>& args) : m_start(Clock::now()) {
  if (!zev5sim::ParseOptions(args, m_options, m_error)) {
    if (m_error.empty()) m_error = "the simulator's options were refused";
  } else if (!m_options.link.empty() || !m_options.state.empty() || !m_options.transcript.empty()) {
    m_error = "--link, --state and --transcript need the zev5-sim process";
  }
  zev5sim::PrepareDevice(m_options, m_device);
  m_protocol = std::make_unique<zev5sim::Protocol>(
      m_options, m_device, [this](const char* direction, const std::vector<std::uint8_t>& payload) {
        transcript.push_back({direction[0] == 'r', payload});
      });
}

SimChannel::~SimChannel() = default;

ResultCode SimChannel::OpenChannel(const ResolvedPort& port) {
  opened.push_back(port.name);
  if (!m_refuseOpen.empty() || GoneBy(ElapsedMs())) {
    // A device that has gone is not there to open.
    m_openFailure = !m_refuseOpen.empty() ? m_refuseOpen : "SIM: no such device";
    if (!m_refuseOpen.empty()) m_lastError = {"open", m_refuseOpenError, m_refuseOpen};
    return kPortError;
  }
  m_openFailure.clear();
  m_open = true;
  m_lineSpeed = 9600;
  m_received.clear();
  return kOk;
}

bool SimChannel::GoneBy(uint64_t nowMs) {
  if (!m_vanished && m_vanishAtMs && nowMs >= *m_vanishAtMs) m_vanished = true;
  if (m_vanished) m_lastError = {"read", 0, "end of file"};
  return m_vanished;
}

ResultCode SimChannel::SetLineSpeed(uint32_t speed) {
  if (!m_open) return kPortError;
  if (GoneBy(ElapsedMs())) return kDeviceGone;
  m_lineSpeed = speed;
  return kOk;
}

void SimChannel::Deliver() {
  auto& out = m_protocol->Output();
  while (!out.empty() && out.front().due <= Now()) {
    m_received.insert(m_received.end(), out.front().bytes.begin(), out.front().bytes.end());
    out.pop_front();
  }
}

void SimChannel::PurgeReceive() {
  m_protocol->Tick(Now());
  Deliver();
  m_received.clear();
}

ResultCode SimChannel::ReadByte(uint32_t timeLimitMs, uint8_t& byte) {
  if (!m_open) return kPortLost;
  if (GoneBy(ElapsedMs())) return kDeviceGone;
  if (m_failReads) {
    m_lastError = {"ClearCommError", 22, "The device does not recognize the command."};
    return kPortLost;
  }
  Clock::time_point deadline = Now() + milliseconds(timeLimitMs);
  // The device goes in the middle of the wait: the read says so then.
  bool vanishes = false;
  if (m_vanishAtMs && m_start + milliseconds(*m_vanishAtMs) <= deadline) {
    deadline = m_start + milliseconds(*m_vanishAtMs);
    vanishes = true;
  }
  // Every turn either hands out a byte or moves the clock forward to the
  // loader's next event; the deadline ends it either way.
  for (;;) {
    Clock::time_point next = m_protocol->Tick(Now());
    Deliver();
    if (!m_received.empty()) {
      byte = m_received.front();
      m_received.pop_front();
      return kOk;
    }
    const auto& out = m_protocol->Output();
    if (!out.empty()) next = std::min(next, out.front().due);
    if (next > deadline) {
      if (vanishes) {
        m_now = deadline - m_start;
        GoneBy(ElapsedMs());
        return kDeviceGone;
      }
      // One millisecond past the limit, as a real read that gave up.
      m_now = deadline - m_start + milliseconds(1);
      return kByteTimeout;
    }
    // Whatever was due by now was just handled; a loader event can only lie ahead.
    m_now = std::max(next, Now() + std::chrono::microseconds(1)) - m_start;
  }
}

ResultCode SimChannel::WriteBytes(const uint8_t* data, uint32_t count) {
  if (!m_open) return kWriteFailed;
  if (GoneBy(ElapsedMs())) return kDeviceGone;
  if (onWrite && onWrite(*this)) onWrite = nullptr;
  if (GoneBy(ElapsedMs())) return kDeviceGone;
  m_protocol->Tick(Now());
  // The loader's UART reads nothing at a speed outside its table.
  const bool known = zev5sim::IsLineSpeed(m_lineSpeed);
  m_protocol->Receive(data, count, known ? m_lineSpeed : 0, Now());
  return kOk;
}

void SimChannel::CloseChannel() {
  m_open = false;
  m_received.clear();
}

uint32_t SimChannel::Ticks() {
  return static_cast<uint32_t>(std::chrono::duration_cast<milliseconds>(m_now).count());
}

ResultCode SimChannel::Pause(uint32_t milliseconds_) {
  if (m_open && m_vanishAtMs && !m_vanished && ElapsedMs() + milliseconds_ >= *m_vanishAtMs) {
    m_now = milliseconds(*m_vanishAtMs);
  } else {
    m_now += milliseconds(milliseconds_);
  }
  return m_open && GoneBy(ElapsedMs()) ? kDeviceGone : kOk;
}

int SimChannel::RequestsWithCode(uint8_t code) const {
  int n = 0;
  for (const Payload& p : transcript) n += p.received && p.bytes.size() >= 3 && p.bytes[2] == code;
  return n;
}

uint64_t SimChannel::ElapsedMs() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(m_now).count());
}

}  // namespace zev::testing
