// libFuzzer target: bytes from the line through ReceiveFrame, and the same
// bytes as the answers to LoaderLink::Transact, on an in-memory channel that
// runs on virtual time.
//
// Input: two bytes of buffer length (big-endian, taken modulo 2048), one
// byte of options (bit 0: once the bytes are used up the port is gone
// rather than silent), one byte of milliseconds each byte takes to arrive,
// then the bytes on the line.
//
// Checked beyond "no crash": no call writes past the buffer (it is exactly
// as long as the caller says) or returns more than it holds; a frame taken
// is exactly the canonical encoding of its payload, ending at the last byte
// read; every call ends after a bounded number of reads; a Transact answer
// fits the caller's buffer.

#include <algorithm>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "link/frame_codec.h"
#include "link/loader_link.h"

namespace {

constexpr uint32_t kHuntLimitMs = 1000;
constexpr uint32_t kByteLimitMs = 200;

class FuzzChannel : public zev::SerialChannel {
 public:
  FuzzChannel(const uint8_t* data, size_t size, uint32_t msPerByte, bool deadAtEnd)
      : m_bytes(data, data + size), m_msPerByte(msPerByte), m_deadAtEnd(deadAtEnd) {}

  zev::ResultCode OpenChannel(const zev::ResolvedPort&) override {
    m_speed = 9600;
    return zev::kOk;
  }
  zev::ResultCode SetLineSpeed(uint32_t speed) override {
    m_speed = speed;
    return zev::kOk;
  }
  // Before the link is open, the box's side of the speed negotiation is
  // queued apart; afterwards the input stands for what arrives after each
  // request, so a purge has nothing yet to discard.
  void PurgeReceive() override { m_reply.clear(); }
  zev::ResultCode ReadByte(uint32_t timeLimitMs, uint8_t& byte) override {
    ++reads;
    if (!m_reply.empty()) {
      byte = m_reply.front();
      m_reply.erase(m_reply.begin());
      return zev::kOk;
    }
    if (negotiating || m_pos == m_bytes.size()) {
      if (m_deadAtEnd && !negotiating) return zev::kPortLost;
      now += timeLimitMs;
      return zev::kByteTimeout;
    }
    if (m_msPerByte > timeLimitMs) {
      now += timeLimitMs;
      return zev::kByteTimeout;
    }
    now += m_msPerByte;
    byte = m_bytes[m_pos++];
    return zev::kOk;
  }
  zev::ResultCode WriteBytes(const uint8_t* data, uint32_t count) override {
    // While the link negotiates, every hello and speed request (not the raw
    // attention bytes) is echoed back as the box would.
    if (negotiating && count > 2) {
      std::vector<uint8_t> payload;
      for (uint32_t i = 2; i + 1 < count; ++i) {
        if (data[i] == zev::kDle && data[++i] == zev::kEtx) break;
        payload.push_back(data[i]);
      }
      std::vector<uint8_t> frame(zev::MaxEncodedLength(static_cast<uint32_t>(payload.size())));
      frame.resize(zev::EncodeFrame(payload.data(), static_cast<uint32_t>(payload.size()), frame.data()));
      m_reply.insert(m_reply.end(), frame.begin(), frame.end());
    }
    return zev::kOk;
  }
  void CloseChannel() override {}
  uint32_t LineSpeed() const override { return m_speed; }
  uint32_t Ticks() override { return now; }
  zev::ResultCode Pause(uint32_t milliseconds) override {
    now += milliseconds;
    return zev::kOk;
  }

  size_t Position() const { return m_pos; }
  size_t Remaining() const { return m_bytes.size() - m_pos; }
  const uint8_t* Bytes() const { return m_bytes.data(); }

  bool negotiating = false;
  uint32_t now = 0;
  uint64_t reads = 0;

 private:
  std::vector<uint8_t> m_bytes;
  size_t m_pos = 0;
  std::vector<uint8_t> m_reply;
  uint32_t m_msPerByte;
  bool m_deadAtEnd;
  uint32_t m_speed = 9600;
};

constexpr uint64_t kDrainReads = 16 + 4;

bool IsReceiveFailure(int r) {
  return r == zev::kByteTimeout || r == zev::kPortLost || r == zev::kFramingError || r == zev::kCheckByteError ||
         r == zev::kFrameTooLong;
}

// Every frame on the line, one ReceiveFrame after the other.
void ReceiveAll(const uint8_t* wire, size_t size, int maxLength, uint32_t msPerByte, bool deadAtEnd) {
  FuzzChannel channel(wire, size, msPerByte, deadAtEnd);
  // Exactly as long as the caller says, so that ASan sees any write past it.
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(maxLength)]);
  for (size_t call = 0; call <= size + 1; ++call) {
    const size_t start = channel.Position();
    const uint64_t readsBefore = channel.reads;
    const int r = zev::ReceiveFrame(channel, buffer.get(), maxLength, kHuntLimitMs, kByteLimitMs);
    // A dead port is retried every 10 ms until the hunt's limit has passed.
    ZEV_FUZZ_CHECK(channel.reads - readsBefore <= (channel.Position() - start) + kHuntLimitMs / 10 + 3);
    ZEV_FUZZ_CHECK(r >= 0 || IsReceiveFailure(r));
    if (r >= 0) {
      ZEV_FUZZ_CHECK(r <= maxLength);
      std::vector<uint8_t> encoded(zev::MaxEncodedLength(static_cast<uint32_t>(r)));
      const uint32_t len = zev::EncodeFrame(buffer.get(), static_cast<uint32_t>(r), encoded.data());
      ZEV_FUZZ_CHECK(len <= encoded.size());
      ZEV_FUZZ_CHECK(channel.Position() - start >= len);
      ZEV_FUZZ_CHECK(std::equal(encoded.begin(), encoded.begin() + len, channel.Bytes() + channel.Position() - len));
    }
    if (channel.Remaining() == 0 && (r == zev::kByteTimeout || r == zev::kPortLost)) return;
  }
  // Every call that ends without the line being silent or gone consumed a byte.
  ZEV_FUZZ_CHECK(false);
}

// The same bytes as the answers to a few requests on an open link.
void TransactAll(const uint8_t* wire, size_t size, int maxAnswer, uint32_t msPerByte, bool deadAtEnd) {
  auto owned = std::make_unique<FuzzChannel>(wire, size, msPerByte, deadAtEnd);
  FuzzChannel& channel = *owned;
  zev::LoaderLink link(std::move(owned));
  channel.negotiating = true;
  ZEV_FUZZ_CHECK(link.OpenLink("COM1", 115200) == zev::kOk);
  channel.negotiating = false;

  std::unique_ptr<uint8_t[]> answer(new uint8_t[static_cast<size_t>(maxAnswer)]);
  const uint8_t request[3] = {0x20, zev::kDle, 0x00};
  for (int i = 0; i < 8; ++i) {
    const uint64_t readsBefore = channel.reads;
    const size_t start = channel.Position();
    const int r = link.Transact(request, sizeof request, answer.get(), maxAnswer, 0);
    ZEV_FUZZ_CHECK(r == zev::kNoAnswer || r == zev::kAnswerTooLong || r == zev::kLineNotClean ||
                   (r >= 0 && r <= maxAnswer));
    // Three attempts, each of them a bounded wait, after a bounded look at
    // what arrived unread (at most 16 frames, each ended by one read that
    // found nothing, or a dead port's few retries).
    ZEV_FUZZ_CHECK(channel.reads - readsBefore <=
                   (channel.Position() - start) + 3 * (kHuntLimitMs * 4 / 10 + 3 + kDrainReads));
    if (channel.Remaining() == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int maxLength = ((data[0] << 8) | data[1]) % 2048;
  const bool deadAtEnd = (data[2] & 1) != 0;
  const uint32_t msPerByte = data[3];
  ReceiveAll(data + 4, size - 4, maxLength, msPerByte, deadAtEnd);
  TransactAll(data + 4, size - 4, maxLength, msPerByte, deadAtEnd);
  return 0;
}
