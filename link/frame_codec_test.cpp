/*
 * Checks the frame codec against exact wire bytes and scripted channels: SendFrame's stuffing and
 * check byte, ReceiveFrame's state machine over good and broken frames, how read failures or a
 * gone device end a reception, and which limit applies during the hunt and inside a frame.
 * ScriptedChannel records each write and counts reads and virtual milliseconds in now.
 */
#include "link/frame_codec.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_channel.h"

namespace zev {
namespace {
using testing::Bytes;
using testing::Hex;
using testing::ScriptedChannel;

struct EncodeCase {
  Bytes payload;
  const char* wire;
};

// Worked check bytes: 0x10^0x02^0x03 = 0x11; 0x41^0x51 = 0x10, doubled like any payload DLE;
// 0x03^0x02 = 0x01.
TEST(FrameCodec, SendFrameStuffsPayloadAndCheckByte) {
  const EncodeCase cases[] = {
      {{0x10, 0x02, 0x03}, "10 02 10 10 02 03 10 03 11"},
      {{}, "10 02 10 03 00"},
      {{0x10}, "10 02 10 10 10 03 10 10"},       // check byte 0x10 doubled too
      {{0x41, 0x51}, "10 02 41 51 10 03 10 10"},  // check byte 0x10 from other bytes
      {{0x03, 0x02}, "10 02 03 02 10 03 01"},     // ETX and STX as data pass unchanged
  };
  for (const auto& c : cases) {
    ScriptedChannel ch;
    ASSERT_EQ(SendFrame(ch, c.payload.data(), static_cast<uint32_t>(c.payload.size())), kOk);
    ASSERT_EQ(ch.writes.size(), 1u) << "one write per frame";
    EXPECT_EQ(Hex(ch.writes[0].bytes), c.wire) << Hex(c.payload);
  }
}

TEST(FrameCodec, SendFrameHoldsTheWorstCaseOfTheLargestPayload) {
  Bytes all10(kMaxPayload, 0x10);  // every byte stuffed; XOR of an even count is 0
  ScriptedChannel ch2;
  ASSERT_EQ(SendFrame(ch2, all10.data(), kMaxPayload), kOk);
  // 1500 doubled DLEs give 3000 bytes, plus DLE STX, DLE ETX and check byte 0: 3005;
  // MaxEncodedLength's 3006 is needed only when the check byte is a doubled DLE.
  EXPECT_EQ(ch2.writes[0].bytes.size(), 2u + 2 * kMaxPayload + 3);
  // The length test comes before EncodeFrame, so one byte over kMaxPayload never reaches the stack
  // buffer.
  EXPECT_EQ(SendFrame(ch2, all10.data(), kMaxPayload + 1), kWriteFailed) << "nothing above the buffer";
}

TEST(FrameCodec, SendFramePassesTheWriteFailureOn) {
  ScriptedChannel ch;
  ch.writeLimit = 3;
  Bytes payload = {1, 2, 3, 4};
  EXPECT_EQ(SendFrame(ch, payload.data(), 4), kWriteFailed);
}

// result is the expected payload length when not negative, otherwise the expected ResultCode.
struct ReceiveCase {
  const char* name;
  Bytes wire;
  int maxLength;
  int result;
  Bytes payload;
};

TEST(FrameCodec, ReceiveFrameStateMachine) {
  const ReceiveCase cases[] = {
      {"noise before the frame is dropped", {0x55, 0xAA, 0x10, 0x02, 0x41, 0x10, 0x03, 0x41}, 16, 1, {0x41}},
      {"empty payload", {0x10, 0x02, 0x10, 0x03, 0x00}, 16, 0, {}},
      {"stuffed payload and check", {0x10, 0x02, 0x10, 0x10, 0x02, 0x03, 0x10, 0x03, 0x11}, 16, 3, {0x10, 0x02, 0x03}},
      {"check byte 0x10 doubled", {0x10, 0x02, 0x10, 0x10, 0x10, 0x03, 0x10, 0x10}, 16, 1, {0x10}},
      {"DLE DLE STX misses the frame start", {0x10, 0x10, 0x02, 0x41, 0x10, 0x03, 0x41}, 16, kByteTimeout, {}},
      {"DLE then other byte inside payload", {0x10, 0x02, 0x41, 0x10, 0x05}, 16, kFramingError, {}},
      {"DLE STX inside payload", {0x10, 0x02, 0x41, 0x10, 0x02, 0x42}, 16, kFramingError, {}},
      {"wrong check byte", {0x10, 0x02, 0x41, 0x10, 0x03, 0x42}, 16, kCheckByteError, {}},
      {"DLE after end marker not doubled", {0x10, 0x02, 0x41, 0x10, 0x03, 0x10, 0x41}, 16, kFramingError, {}},
      {"doubled check 0x10 that does not match", {0x10, 0x02, 0x41, 0x10, 0x03, 0x10, 0x10}, 16, kCheckByteError, {}},
      {"payload over maxLength", {0x10, 0x02, 0x41, 0x42, 0x43}, 2, kFrameTooLong, {}},
      {"payload exactly maxLength", {0x10, 0x02, 0x41, 0x42, 0x10, 0x03, 0x03}, 2, 2, {0x41, 0x42}},
      {"truncated inside payload", {0x10, 0x02, 0x41}, 16, kByteTimeout, {}},
      {"truncated after end marker", {0x10, 0x02, 0x41, 0x10, 0x03}, 16, kByteTimeout, {}},
      {"silence", {}, 16, kByteTimeout, {}},
      {"zero capacity, empty payload", {0x10, 0x02, 0x10, 0x03, 0x00}, 0, 0, {}},
      {"zero capacity, one byte", {0x10, 0x02, 0x41, 0x10, 0x03, 0x41}, 0, kFrameTooLong, {}},
  };
  for (const auto& c : cases) {
    ScriptedChannel ch;
    ch.QueueBytes(c.wire);
    uint8_t buffer[16] = {};
    // One limit serves the hunt and each byte; a truncated frame ends in kByteTimeout once the
    // queued bytes run out. Every maxLength here fits the 16-byte buffer.
    int r = ReceiveFrame(ch, buffer, c.maxLength, 200);
    EXPECT_EQ(r, c.result) << c.name;
    if (r >= 0) {
      EXPECT_EQ(Bytes(buffer, buffer + r), c.payload) << c.name;
    }
  }
}

TEST(FrameCodec, FrameTooLongStopsAtTheFirstExcessByte) {
  ScriptedChannel ch;
  ch.QueueBytes({0x10, 0x02, 0x41, 0x42, 0x43, 0x44, 0x10, 0x03, 0x00});
  uint8_t buffer[2];
  EXPECT_EQ(ReceiveFrame(ch, buffer, 2, 200), kFrameTooLong);
  // Reads 10 02 41 42 fill the buffer; the fifth, 43, finds count 2 at maxLength 2 and ends the
  // call.
  EXPECT_EQ(ch.readCalls, 5u) << "the rest of the frame stays unread";
}

TEST(FrameCodec, ReadFailureInsideTheFrameEndsTheReception) {
  // Inside a frame any failed read, even kPortLost, ends the call with its own code, so later
  // bytes are never joined to earlier ones.
  for (ResultCode code : {kByteTimeout, kPortLost}) {
    ScriptedChannel ch;
    ch.QueueBytes({0x10, 0x02, 0x41});
    ch.QueueError(code);
    ch.QueueBytes({0x10, 0x03, 0x41});
    uint8_t buffer[16];
    EXPECT_EQ(ReceiveFrame(ch, buffer, 16, 200), code);
  }
}

TEST(FrameCodec, SinglePortLostDuringTheHuntIsIgnored) {
  ScriptedChannel ch;
  ch.QueueBytes({0x55});
  ch.QueueError(kPortLost);
  ch.QueueBytes({0x10});
  ch.QueueError(kPortLost);  // in HuntEscape: back to Hunt, the STX below is then dropped
  ch.QueueBytes({0x02, 0x10, 0x02, 0x41, 0x10, 0x03, 0x41});
  uint8_t buffer[16];
  // 0x55 is dropped; the first kPortLost sets losing; 0x10 clears it; the second is again a first
  // failure, so no pause, before the frame with 0x41 is taken.
  EXPECT_EQ(ReceiveFrame(ch, buffer, 16, 200), 1);
  EXPECT_EQ(buffer[0], 0x41);
}

TEST(FrameCodec, HuntOnAFailingPortEndsAfterTheTimeLimit) {
  ScriptedChannel ch;
  ch.emptyReadResult = kPortLost;  // every read fails at once, for ever
  uint8_t buffer[16];
  // Only the first failure goes unpaused; each later one pauses 10 ms, so about twenty reads pass
  // before the hunt limit, and losing turns the result into kPortLost.
  EXPECT_EQ(ReceiveFrame(ch, buffer, 16, 200), kPortLost);
  EXPECT_GT(ch.now, 200u) << "not before the time limit";
  EXPECT_LT(ch.readCalls, 100u) << "no hot loop on a dead port";
}

// A device that has gone does not come back within a time limit: waiting
// it out would only send the technician to the box instead of the cable.
TEST(FrameCodec, ADeviceThatHasGoneEndsTheReceptionAtOnce) {
  for (bool hunting : {true, false}) {
    ScriptedChannel ch;
    if (!hunting) ch.QueueBytes({0x10, 0x02, 0x41});
    ch.emptyReadResult = kDeviceGone;
    uint8_t buffer[16];
    // kDeviceGone is not the kPortLost the hunt tolerates, so the first read returns it and now
    // stays 0 despite the 10 s limit.
    EXPECT_EQ(ReceiveFrame(ch, buffer, 16, 10000), kDeviceGone) << hunting;
    EXPECT_EQ(ch.now, 0u) << hunting;
  }
}

TEST(FrameCodec, TimeLimitAppliesToEachByteNotTheFrame) {
  // Every byte arrives 150 ms after the previous one, within the 200 ms limit.
  struct SlowChannel : ScriptedChannel {
    ResultCode ReadByte(uint32_t limit, uint8_t& b) override {
      now += 150;  // every byte takes 150 ms of a 200 ms limit
      return ScriptedChannel::ReadByte(limit, b);
    }
  } ch;
  Bytes payload(20, 0x33);
  ch.QueueFrame(payload);
  uint8_t buffer[32];
  // The 20 payload bytes alone take 3000 ms, yet each read fits its own 200 ms.
  EXPECT_EQ(ReceiveFrame(ch, buffer, 32, 200), 20);
  EXPECT_GT(ch.now, 3000u);
}

TEST(FrameCodec, RoundTripOfEveryByteValue) {
  // XOR of 0 to 255 is 0 and of 256 DLEs is 0, so the check byte is 0 while every value crosses
  // the wire.
  Bytes payload;
  for (int i = 0; i < 256; ++i) payload.push_back(static_cast<uint8_t>(i));
  for (int i = 0; i < 256; ++i) payload.push_back(0x10);
  ScriptedChannel sender;
  ASSERT_EQ(SendFrame(sender, payload.data(), static_cast<uint32_t>(payload.size())), kOk);
  ScriptedChannel receiver;
  receiver.QueueBytes(sender.writes[0].bytes);
  std::vector<uint8_t> buffer(payload.size());
  ASSERT_EQ(ReceiveFrame(receiver, buffer.data(), static_cast<int>(buffer.size()), 200), static_cast<int>(payload.size()));
  EXPECT_EQ(buffer, payload);
}

TEST(FrameCodec, TheHuntEndsAtTheTimeLimitWhateverStraysIn) {
  // Every 50 ms a byte arrives, but never a start marker: noise, or DLE
  // pairs that are not DLE STX.
  struct Case {
    const char* name;
    Bytes stray;
  };
  const Case cases[] = {{"noise", {0x55}}, {"DLE and something else", {0x10, 0x10}}, {"DLE ETX", {0x10, 0x03}}};
  for (const Case& c : cases) {
    struct StrayLine : ScriptedChannel {
      Bytes stray;
      size_t next = 0;
      uint64_t reads = 0;
      ResultCode ReadByte(uint32_t, uint8_t& b) override {
        ++reads;
        now += 50;
        b = stray[next++ % stray.size()];
        return kOk;
      }
    } ch;
    ch.stray = c.stray;
    uint8_t buffer[16];
    // Reads come at 0, 50, 100, 150 and 200 ms; then 250 ms exceeds the 200 ms hunt limit, and
    // with no failed read the result is kByteTimeout. A non-STX byte after DLE returns to the
    // hunt, so DLE DLE and DLE ETX never open a frame.
    EXPECT_EQ(ReceiveFrame(ch, buffer, 16, 200), kByteTimeout) << c.name;
    EXPECT_GE(ch.now, 200u) << c.name;
    EXPECT_LT(ch.reads, 10u) << c.name;
  }
}

}  // namespace
}  // namespace zev
