#include "link/frame_codec.h"

#include <gtest/gtest.h>

#include "tests/support/scripted_channel.h"

namespace zev {
namespace {
using testing::Bytes;
using testing::ScriptedChannel;

TEST(FrameCodec, EncodesStuffedPayload) {
  ScriptedChannel ch;
  Bytes payload = {0x10, 0x02, 0x03};
  ASSERT_EQ(SendFrame(ch, payload.data(), 3), kOk);
  EXPECT_EQ(testing::Hex(ch.writes.at(0).bytes), "10 02 10 10 02 03 10 03 11");
}
}  // namespace
}  // namespace zev
