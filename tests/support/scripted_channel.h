#pragma once
// An in-memory SerialChannel on virtual time, for the codec, link and
// command state machines. Tests queue incoming bytes (or read failures) and
// may install a responder that answers every write; every write, speed
// change, purge, open and close is recorded in order.

#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "link/serial_channel.h"

namespace zev::testing {

using Bytes = std::vector<uint8_t>;

// DLE STX, stuffed payload, DLE ETX, check byte: the frame format as
// written out by hand here, independently of the codec under test.
Bytes Frame(const Bytes& payload);
// The payload of one frame the tool wrote; empty when the bytes are not a
// single well-formed frame (the raw attention bytes, say).
Bytes Unframe(const Bytes& wire);
// An answer payload: the header with the body's length, then the body.
Bytes AnswerPayload(const Bytes& body);
// A 32-bit address as it stands on the wire, most significant byte first,
// and back from `at` in `b`.
Bytes A32(uint32_t a);
uint32_t Be32(const Bytes& b, size_t at);

class ScriptedChannel : public SerialChannel {
 public:
  // What a test sees after the fact.
  struct Write {
    Bytes bytes;
    uint32_t lineSpeed;
  };

  ResultCode OpenChannel(const ResolvedPort& port) override;
  ResultCode SetLineSpeed(uint32_t speed) override;
  void PurgeReceive() override;
  ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) override;
  ResultCode WriteBytes(const uint8_t* data, uint32_t count) override;
  void CloseChannel() override;
  uint32_t LineSpeed() const override { return lineSpeed; }
  uint32_t Ticks() override { return now; }
  ResultCode Pause(uint32_t milliseconds) override {
    if (gone) return kDeviceGone;
    now += milliseconds;
    pausedMs += milliseconds;
    return kOk;
  }

  // Incoming data: bytes, or a read failure code delivered in their place.
  void QueueBytes(const Bytes& bytes);
  void QueueFrame(const Bytes& payload) { QueueBytes(Frame(payload)); }
  void QueueError(ResultCode code, int times = 1);
  // Every read on an empty queue fails with this code (kByteTimeout by
  // default, after the time limit has passed on the virtual clock).
  ResultCode emptyReadResult = kByteTimeout;

  // Called after every successful write with what was written.
  std::function<void(ScriptedChannel&, const Bytes& written)> responder;

  // Settings of the fake port.
  ResultCode openResult = kOk;
  std::set<uint32_t> refusedSpeeds;
  uint32_t writeLimit = UINT32_MAX;  // bytes accepted per write; fewer gives kWriteFailed
  // The device has gone: every call but the close fails with kDeviceGone.
  bool gone = false;

  // Records.
  std::vector<Write> writes;
  std::vector<uint32_t> speedChanges;  // successful SetLineSpeed calls
  std::vector<std::string> events;     // "open NAME", "close", "purge", "speed N", "refused N"
  int purges = 0;
  uint32_t pausedMs = 0;
  uint64_t readCalls = 0;
  bool open = false;
  uint32_t lineSpeed = 9600;
  uint32_t now = 0;

 private:
  struct Item {
    int value;  // 0..255 a byte, negative a read failure
  };
  std::deque<Item> m_incoming;
};

// "10 02 41" for logs and expectations; HexText gives "100241".
std::string Hex(const Bytes& bytes);
std::string HexText(const Bytes& bytes);

// One Motorola S-record line: count, address, data and a checksum worked out
// here (checksumDelta spoils it on request), then `end`.
std::string SRecordLine(char type, const Bytes& address, const Bytes& data, int checksumDelta = 0,
                        const char* end = "\n");
// An S3 data record (32-bit address) ending in CR LF, as image files carry them.
std::string S3Line(uint32_t address, const Bytes& data, const char* end = "\r\n");

}  // namespace zev::testing
