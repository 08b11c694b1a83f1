#pragma once
// The program's only access to the serial port that leads to the box.
// A serial device has one implementation per platform
// (serial_channel_posix.cpp, serial_channel_win32.cpp); a port behind a
// serial device server another (network_channel.cpp, on the system's
// sockets); tests substitute an in-memory channel.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/line_speeds.h"
// OpenChannel takes a port name as port_names.h defines it.
#include "link/port_names.h"
#include "link/result_codes.h"

namespace zev {

// What the operating system said when a call on the port last failed.
struct ChannelError {
  // The call that failed ("read", "tcsetattr", "ClearCommError"); empty
  // while none has.
  std::string call;
  // errno on POSIX, GetLastError() on Windows.
  long code = 0;
  // The system's own words for `code`.
  std::string text;
};

// What carries the bytes: a serial device of this computer, a serial device
// server that sets the far line's speed (RFC 2217), or a raw TCP connection
// to such a server, whose line runs at whatever speed it is set to there.
enum class ChannelKind { kSerial, kRfc2217, kSocket };

// The margin a network port adds to every time limit on answers and bytes:
// one round trip of up to 50 ms, and a frame that TCP splits anywhere.
constexpr uint32_t kNetworkMarginMs = 50;

class SerialChannel {
 public:
  virtual ~SerialChannel() = default;

  // 0, or kPortError (nothing is left open then). On 0 the port runs at
  // kOpeningLineSpeed.
  virtual ResultCode OpenChannel(const ResolvedPort& port) = 0;
  // Why the last OpenChannel failed, in words a technician can act on: the
  // device and the cause ("/dev/ttyUSB0: permission denied ..."). Empty
  // after a successful open, and for channels that cannot tell.
  virtual std::string OpenFailureText() const { return {}; }
  // 0, kPortError, or kDeviceGone; a refused speed leaves the port open at
  // its old speed.
  virtual ResultCode SetLineSpeed(uint32_t speed) = 0;
  // Discards every received byte not yet read.
  virtual void PurgeReceive() = 0;
  // 0 with `byte` set, kByteTimeout, kPortLost (a failure the port may
  // recover from) or kDeviceGone (it will not: the device has gone). The
  // limit counts from the end of the first unsuccessful attempt.
  virtual ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) = 0;
  // 0, kWriteFailed when the write failed or was incomplete within
  // 10 ms per byte + 100 ms, or kDeviceGone.
  virtual ResultCode WriteBytes(const uint8_t* data, uint32_t count) = 0;
  virtual void CloseChannel() = 0;

  // The speed last given to the port (kOpeningLineSpeed right after OpenChannel).
  virtual uint32_t LineSpeed() const = 0;

  // What the open port is (kSerial while closed).
  virtual ChannelKind Kind() const { return ChannelKind::kSerial; }
  // Whether SetLineSpeed reaches the line. Where it does not (a raw TCP
  // port), SetLineSpeed only notes the speed the far end is said to run at,
  // for the time limits.
  bool SetsLineSpeed() const { return Kind() != ChannelKind::kSocket; }
  // What every time limit on answers and bytes gets on top for the path to
  // the box: 0 on a serial device, kNetworkMarginMs on a network port.
  uint32_t LatencyMarginMs() const { return Kind() == ChannelKind::kSerial ? 0 : kNetworkMarginMs; }

  // The OS error of the last failed read, write, flush or configure call
  // (kept after the close, so that a caller can still name it).
  virtual ChannelError LastError() const { return {}; }
  // Once a call has returned kDeviceGone: the device and the cause, in
  // words a technician can act on ("/dev/ttyUSB0: the device was removed").
  // Empty while the device is there.
  virtual std::string LostText() const { return {}; }

  // The channel's clock; an in-memory channel runs on virtual time.
  virtual uint32_t Ticks() { return TickCount(); }
  // Waits, watching the device: kOk after the time, or kDeviceGone as soon
  // as the device goes (a pause is no reason to notice an unplugged
  // adapter late).
  virtual ResultCode Pause(uint32_t milliseconds) {
    SleepPause(milliseconds);
    return kOk;
  }
};

// Whether this user can open a device as a port now, told without opening
// it (that would raise its modem lines, and take it from a program about to
// use it). POSIX only.
struct PortAccess {
  // "" when nothing stands in the way; else the cause as the channel's
  // open failure names it ("permission denied", "no such device", "in use
  // by another program (process 1234, minicom)").
  std::string problem;
  // For "permission denied": the group whose members may open the device
  // ("dialout"), or "" when its permissions do not say.
  std::string group;
};
PortAccess CheckPortAccess(const std::string& device);

// What to tell a user who may not open `devices` (one or more) that
// `group` may open ("" when their permissions name no such group): to join
// that group, or else the group serial ports usually belong to (dialout).
// One wording wherever the advice is given:
// "/dev/ttyUSB0 belongs to the group uucp: add yourself to it (sudo usermod
// -aG uucp $USER), then log in again".
std::string JoinGroupAdvice(const std::vector<std::string>& devices, const std::string& group);

// The system's serial channel: a port named by an rfc2217:// or socket://
// URL opens a network channel, anything else a serial device (termios on
// POSIX, the Comm API on Windows).
std::unique_ptr<SerialChannel> MakeSystemSerialChannel();
// The two kinds it chooses between.
std::unique_ptr<SerialChannel> MakeDeviceSerialChannel();
std::unique_ptr<SerialChannel> MakeNetworkSerialChannel();
// Async-signal-safe: lets go of whatever a system channel holds on its port
// beyond the process (the exclusive-use flag), for a process about to end
// without closing it.
void ReleaseHeldPortForExit();

}  // namespace zev
