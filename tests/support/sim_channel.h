#pragma once
// The simulated box without its process and its pseudo-terminal: zev5-sim's
// own device model and loader protocol behind an in-memory SerialChannel, on
// virtual time. A silent box costs its time limits on a counter, not on the
// clock, so whole dialog commands (Connect's ten attempts included) run in
// milliseconds. The wire itself is tried end to end against zev5-sim on a pty.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/serial_channel.h"
#include "sim/device.h"
#include "sim/options.h"
#include "sim/protocol.h"

namespace zev::testing {

class SimChannel : public SerialChannel {
 public:
  // `args` are zev5-sim's own options ("--firmware-value", "101", ...);
  // options that only concern the process (--link, --state, --transcript)
  // are refused here. Started() tells whether they were taken.
  explicit SimChannel(const std::vector<std::string>& args = {});
  ~SimChannel() override;

  bool Started() const { return m_error.empty(); }
  const std::string& Error() const { return m_error; }

  ResultCode OpenChannel(const ResolvedPort& port) override;
  std::string OpenFailureText() const override { return m_openFailure; }
  ResultCode SetLineSpeed(uint32_t speed) override;
  void PurgeReceive() override;
  ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) override;
  ResultCode WriteBytes(const uint8_t* data, uint32_t count) override;
  void CloseChannel() override;
  uint32_t LineSpeed() const override { return m_lineSpeed; }
  // Whether the tool has the channel open now.
  bool IsOpen() const { return m_open; }
  uint32_t Ticks() override;
  ResultCode Pause(uint32_t milliseconds) override;

  // The box, to prepare it and to look at it afterwards.
  zev5sim::Device& Box() { return m_device; }
  const zev5sim::SimOptions& Options() const { return m_options; }
  // The loader's speed, and whether its session still runs (StartFirmware
  // ends it).
  uint32_t LoaderSpeed() const { return m_protocol->Speed(); }
  bool SessionOpen() const { return m_protocol->SessionOpen(); }
  long CommandAnswers() const { return m_protocol->CommandAnswers(); }

  // Opening fails (kPortError) with this text while set: a port that is
  // missing or taken.
  void RefuseOpen(std::string failureText, long osError = 19 /* ENODEV */) {
    m_refuseOpen = std::move(failureText);
    m_refuseOpenError = osError;
  }
  // The adapter is pulled out: every call fails from now on with
  // kDeviceGone, as the kernel tells of a vanished USB adapter.
  void Vanish() { m_vanished = true; }
  // The same at a moment of the virtual clock (ms since the channel was
  // made), also in the middle of a wait or a pause.
  void VanishAt(uint64_t ms) { m_vanishAtMs = ms; }
  // The adapter is plugged in again: the port can be opened anew.
  void Replug() {
    m_vanished = false;
    m_vanishAtMs.reset();
  }
  // Reads fail with kPortLost from now on, and nothing else: a port whose
  // driver reports errors (ClearCommError failing), which may recover.
  void FailReads(bool fail) { m_failReads = fail; }
  ChannelError LastError() const override { return m_lastError; }
  std::string LostText() const override { return m_vanished ? "SIM: the device was removed" : std::string(); }
  // Called once at the first write for which it returns true, e.g. to pull
  // the cable or stop the run in the middle of a command.
  std::function<bool(SimChannel&)> onWrite;

  // Every port name the tool opened; every payload the loader took as a
  // frame at its speed ("rx") and every answer it sent ("tx"), in order.
  std::vector<std::string> opened;
  struct Payload {
    bool received;
    std::vector<uint8_t> bytes;
  };
  std::vector<Payload> transcript;
  // Requests whose command code (the byte after the two header bytes) is
  // `code`; 0x01 counts the Hellos.
  int RequestsWithCode(uint8_t code) const;
  // The virtual time in ms since the channel was made.
  uint64_t ElapsedMs() const;

 private:
  void Deliver();
  zev5sim::Clock::time_point Now() const { return m_start + m_now; }

  zev5sim::SimOptions m_options;
  zev5sim::Device m_device;
  std::unique_ptr<zev5sim::Protocol> m_protocol;
  std::string m_error;
  std::string m_openFailure;
  std::string m_refuseOpen;
  long m_refuseOpenError = 0;
  bool m_open = false;
  bool m_vanished = false;
  bool m_failReads = false;
  std::optional<uint64_t> m_vanishAtMs;
  ChannelError m_lastError;
  // Whether the device has gone by `now` (virtual ms); marks it gone.
  bool GoneBy(uint64_t nowMs);
  uint32_t m_lineSpeed = 9600;
  std::deque<uint8_t> m_received;  // arrived, not yet read
  zev5sim::Clock::time_point m_start;
  zev5sim::Clock::duration m_now{};
};

}  // namespace zev::testing
