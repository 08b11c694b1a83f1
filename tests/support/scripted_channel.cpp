/*
 * Implements the fake serial channel and the byte helpers that tests use to build and check wire
 * data. Frame and Unframe encode the DLE-framed format on their own, apart from the codec.
 * AnswerPayload, A32 and Be32 build payload fields, and Hex, HexText, SRecordLine and S3Line build
 * text. Each ScriptedChannel method appends to the public records and reads from the incoming
 * queue. Timeouts advance the virtual clock `now`, so time limits expire without real waiting.
 * WriteBytes calls the responder synchronously, so its answer is queued before the writer's next
 * read.
 */
#include "tests/support/scripted_channel.h"

#include <cstdio>

namespace zev::testing {

// Each 0x10 in the payload is doubled. The check byte is the XOR of the unstuffed payload bytes,
// and it is stuffed too. Payload {0x10, 0x01} gives 10 02 10 10 01 10 03 11.
Bytes Frame(const Bytes& payload) {
  Bytes out = {0x10, 0x02};
  uint8_t check = 0;
  for (uint8_t b : payload) {
    out.push_back(b);
    if (b == 0x10) out.push_back(0x10);
    check ^= b;
  }
  out.push_back(0x10);
  out.push_back(0x03);
  out.push_back(check);
  if (check == 0x10) out.push_back(0x10);
  return out;
}

Bytes Unframe(const Bytes& wire) {
  // Five bytes is the shortest frame: DLE STX DLE ETX and the check byte, around an empty payload.
  if (wire.size() < 5 || wire[0] != 0x10 || wire[1] != 0x02) return {};
  Bytes payload;
  // The i + 1 bound lets every DLE see the byte after it. Without a closing DLE ETX the loop runs
  // out and the result is empty. The check byte and anything after it are not examined.
  for (size_t i = 2; i + 1 < wire.size(); ++i) {
    if (wire[i] != 0x10) {
      payload.push_back(wire[i]);
    } else if (wire[i + 1] == 0x10) {
      payload.push_back(0x10);
      ++i;
    } else {
      // A DLE followed by anything other than DLE or ETX rejects the whole frame.
      return wire[i + 1] == 0x03 ? payload : Bytes{};
    }
  }
  return {};
}

Bytes AnswerPayload(const Bytes& body) {
  // The first byte holds the top three bits of the length and the second byte holds the low eight,
  // so lengths up to 2047 fit. A 300-byte body gives 01 2C.
  Bytes payload = {static_cast<uint8_t>((body.size() >> 8) & 7), static_cast<uint8_t>(body.size() & 0xFF)};
  payload.insert(payload.end(), body.begin(), body.end());
  return payload;
}

Bytes A32(uint32_t a) {
  return {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8),
          static_cast<uint8_t>(a)};
}

uint32_t Be32(const Bytes& b, size_t at) {
  // `b` must hold at least at + 4 bytes.
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::string HexText(const Bytes& bytes) {
  std::string s;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    s += buf;
  }
  return s;
}

std::string SRecordLine(char type, const Bytes& address, const Bytes& data, int checksumDelta, const char* end) {
  // The count byte covers the address, the data and the checksum: a 4-byte address with 2 data
  // bytes gives 7.
  Bytes body = {static_cast<uint8_t>(address.size() + data.size() + 1)};
  body.insert(body.end(), address.begin(), address.end());
  body.insert(body.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (uint8_t b : body) sum += b;
  // The checksum is the ones' complement of the low byte of the sum. checksumDelta is added
  // afterwards, so a delta of 1 makes the checksum one off. The cast wraps the result into a byte.
  body.push_back(static_cast<uint8_t>(0xFF - (sum & 0xFF) + checksumDelta));
  return std::string("S") + type + HexText(body) + end;
}

std::string S3Line(uint32_t address, const Bytes& data, const char* end) {
  const Bytes a = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                   static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  return SRecordLine('3', a, data, 0, end);
}

std::string Hex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Four bytes are room for " XX" and the terminator.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    s += buf;
  }
  return s;
}

// The event is recorded even when the open fails. A successful open resets lineSpeed to 9600,
// whatever speed was set before.
ResultCode ScriptedChannel::OpenChannel(const ResolvedPort& port) {
  events.push_back("open " + port.name);
  if (openResult != kOk) return openResult;
  open = true;
  lineSpeed = 9600;
  return kOk;
}

ResultCode ScriptedChannel::SetLineSpeed(uint32_t speed) {
  if (gone) return kDeviceGone;
  // A refused speed leaves lineSpeed unchanged and is not added to speedChanges.
  if (refusedSpeeds.count(speed)) {
    events.push_back("refused " + std::to_string(speed));
    return kPortError;
  }
  events.push_back("speed " + std::to_string(speed));
  lineSpeed = speed;
  speedChanges.push_back(speed);
  return kOk;
}

void ScriptedChannel::PurgeReceive() {
  events.push_back("purge");
  ++purges;
  m_incoming.clear();
}

ResultCode ScriptedChannel::ReadByte(uint32_t timeLimitMs, uint8_t& byte) {
  ++readCalls;
  if (gone) return kDeviceGone;
  if (m_incoming.empty()) {
    // Moving the clock one millisecond past the limit makes a caller that compares Ticks against
    // its deadline see the deadline expire. At now 0 with a 100 ms limit, now becomes 101.
    if (emptyReadResult == kByteTimeout) now += timeLimitMs + 1;
    return emptyReadResult;
  }
  Item item = m_incoming.front();
  m_incoming.pop_front();
  // Negative items are codes queued by QueueError. Of these, only kByteTimeout moves the clock.
  if (item.value < 0) {
    if (item.value == kByteTimeout) now += timeLimitMs + 1;
    return item.value;
  }
  byte = static_cast<uint8_t>(item.value);
  return kOk;
}

ResultCode ScriptedChannel::WriteBytes(const uint8_t* data, uint32_t count) {
  if (gone) return kDeviceGone;
  // On a short write the accepted prefix is still recorded, but the responder is not called.
  uint32_t accepted = count < writeLimit ? count : writeLimit;
  writes.push_back({Bytes(data, data + accepted), lineSpeed});
  events.push_back("write");
  if (accepted < count) return kWriteFailed;
  if (responder) responder(*this, writes.back().bytes);
  return kOk;
}

// Unlike the other calls, closing ignores `gone`.
void ScriptedChannel::CloseChannel() {
  events.push_back("close");
  open = false;
}

void ScriptedChannel::QueueBytes(const Bytes& bytes) {
  // Bytes are stored as 0..255, so they never clash with the negative failure codes.
  for (uint8_t b : bytes) m_incoming.push_back({b});
}

void ScriptedChannel::QueueError(ResultCode code, int times) {
  for (int i = 0; i < times; ++i) m_incoming.push_back({code});
}

}  // namespace zev::testing
