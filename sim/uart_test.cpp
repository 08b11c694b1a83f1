#include "sim/uart.h"

#include <gtest/gtest.h>

namespace zev5sim {
namespace {

const std::uint32_t kSpeeds[] = {9600, 19200, 38400, 57600, 115200};

TEST(SimUart, MisreadSamplesTheSendersBitsAtTheReadersRate) {
  struct Case {
    std::uint8_t sent;
    std::uint32_t sentAt;
    std::uint32_t readAt;
    std::uint8_t read;
  };
  const Case cases[] = {
      // Read twice as fast: every data bit is sampled twice, the start bit once.
      {0xFF, 9600, 19200, 0xFE},
      {0x0A, 9600, 19200, 0x98},
      {0x41, 9600, 19200, 0x00},  // the stop bit falls on data bit 3, a 0: framing error
      // Read at half the rate: data bits 2, 4, 6, then the stop bit and idle line.
      {0x54, 19200, 9600, 0xFF},
      {0x00, 19200, 9600, 0xF8},
      // Far apart: nothing but the start bit, or nothing but idle line.
      {0xFF, 9600, 115200, 0x00},
      {0x10, 115200, 9600, 0xFF},
      // A speed the simulator cannot name.
      {0x41, 0, 9600, 0x00},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Misread(c.sent, c.sentAt, c.readAt), c.read)
        << std::hex << int(c.sent) << std::dec << " at " << c.sentAt << " read at " << c.readAt;
}

// What lets a tool probe speeds at a loader: garbage never gives the frame
// decoder a DLE (so no frame starts or ends in it, and the next good start
// marker is not swallowed) and never spells the attention bytes.
TEST(SimUart, GarbageBetweenTableSpeedsHoldsNoDleAndNoAttention) {
  for (std::uint32_t sentAt : kSpeeds) {
    for (std::uint32_t readAt : kSpeeds) {
      bool db = false;
      bool de = false;
      for (int b = 0; b < 256; ++b) {
        std::uint8_t r = Misread(static_cast<std::uint8_t>(b), sentAt, readAt);
        if (sentAt == readAt) {
          EXPECT_EQ(r, b);
          continue;
        }
        EXPECT_NE(r, 0x10) << std::hex << b << std::dec << " at " << sentAt << " read at " << readAt;
        db = db || r == 0xDB;
        de = de || r == 0xDE;
      }
      if (sentAt != readAt) {
        EXPECT_FALSE(db && de) << sentAt << " read at " << readAt;
      }
    }
  }
}

TEST(SimUart, WireTimeIsTenBitsAByteRoundedUp) {
  EXPECT_EQ(WireTime(6, 9600), std::chrono::microseconds(6250));
  EXPECT_EQ(WireTime(1, 115200), std::chrono::nanoseconds(86806));
  EXPECT_EQ(WireTime(1152, 115200), std::chrono::milliseconds(100));
  EXPECT_EQ(WireTime(5, 0), std::chrono::nanoseconds(0));
}

}  // namespace
}  // namespace zev5sim
