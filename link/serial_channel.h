#pragma once
// The program's only access to the serial port that leads to the box.
// One implementation per platform (serial_channel_posix.cpp,
// serial_channel_win32.cpp); tests substitute an in-memory channel.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "link/result_codes.h"

namespace zev {

// Millisecond tick count of a steady clock; wraps at 2^32 like the original
// platform's, so every elapsed time must be an unsigned 32-bit difference.
uint32_t TickCount();
// Shifts TickCount() by a fixed amount, so tests can put a wrap-around close.
void SetTickCountOffsetForTesting(uint32_t offset);
// Sleeps (never busy-waits) until `milliseconds` have passed on TickCount().
void SleepPause(uint32_t milliseconds);

class SerialChannel {
 public:
  virtual ~SerialChannel() = default;

  // 0, or kPortError (nothing is left open then). On 0 the port runs at 9600.
  virtual ResultCode OpenChannel(const std::string& portName) = 0;
  // Why the last OpenChannel failed, in words a technician can act on: the
  // device and the cause ("/dev/ttyUSB0: permission denied ..."). Empty
  // after a successful open, and for channels that cannot tell.
  virtual std::string OpenFailureText() const { return {}; }
  // 0, or kPortError; a refused speed leaves the port open at its old speed.
  virtual ResultCode SetLineSpeed(uint32_t speed) = 0;
  // Discards every received byte not yet read.
  virtual void PurgeReceive() = 0;
  // 0 with `byte` set, kByteTimeout or kPortLost. The limit counts from the
  // end of the first unsuccessful attempt.
  virtual ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) = 0;
  // 0, or kWriteFailed when the write failed or was incomplete within
  // 10 ms per byte + 100 ms.
  virtual ResultCode WriteBytes(const uint8_t* data, uint32_t count) = 0;
  virtual void CloseChannel() = 0;

  // The speed last given to the port (9600 right after OpenChannel).
  virtual uint32_t LineSpeed() const = 0;

  // The channel's clock; an in-memory channel runs on virtual time.
  virtual uint32_t Ticks() { return TickCount(); }
  virtual void Pause(uint32_t milliseconds) { SleepPause(milliseconds); }
};

// The system's serial channel (termios on POSIX, the Comm API on Windows).
std::unique_ptr<SerialChannel> MakeSystemSerialChannel();
// Async-signal-safe: lets go of whatever a system channel holds on its port
// beyond the process (the exclusive-use flag), for a process about to end
// without closing it.
void ReleaseHeldPortForExit();

// "\\.\COMn" with n = portIndex + 1.
std::string PortName(int portIndex);
// 9600, 19200, 38400, 57600, 115200 for 0..4; 9600 for anything else.
uint32_t LineSpeedForIndex(int speedIndex);

// On POSIX a COM name has no device of its own: "COMn" or "\\.\COMn" maps
// through the [Ports] section of the settings (n -> device path), by default
// to /dev/ttyS{n-1}. Any other text is taken as a device path as it stands.
using PortMap = std::map<int, std::string>;
void SetPortMap(PortMap map);
const PortMap& CurrentPortMap();
// Returns the COM number of a "COMn" or "\\.\COMn" text (case ignored), or 0.
int ComPortNumber(const std::string& name);
std::string ResolvePortDevice(const std::string& portName, const PortMap& map);

}  // namespace zev
