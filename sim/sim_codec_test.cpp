/*
 * Checks the codec against hand-made wire bytes: fixed encodings, decoding and resynchronising
 * after each kind of damage, a round trip of every byte value, refusal of an over-long frame only
 * at its end, Reset and a deliberately wrong check. Each decode case uses its own FrameDecoder, so
 * no state carries over between cases.
 */
#include "sim/sim_codec.h"

#include <gtest/gtest.h>

namespace zev5sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SimCodec, EncodesWithStuffingAndCheck) {
  struct Case {
    const char* name;
    Bytes payload;
    Bytes wire;
  };
  // For "markers as data" the check is 0x10 ^ 0x02 ^ 0x03 = 0x11; for the payload {0x10} the check
  // is 0x10 itself and is doubled like data.
  const Case cases[] = {
      {"markers as data", {0x10, 0x02, 0x03}, {0x10, 0x02, 0x10, 0x10, 0x02, 0x03, 0x10, 0x03, 0x11}},
      {"empty", {}, {0x10, 0x02, 0x10, 0x03, 0x00}},
      {"check byte is DLE", {0x10}, {0x10, 0x02, 0x10, 0x10, 0x10, 0x03, 0x10, 0x10}},
      {"hello answer", {0x00, 0x01, 0x01}, {0x10, 0x02, 0x00, 0x01, 0x01, 0x10, 0x03, 0x00}},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeFrame(c.payload), c.wire) << c.name;
}

// Feeds bytes and collects the events that are not None.
struct Fed {
  std::vector<FrameDecoder::Event> events;
  std::vector<Bytes> frames;
};

// Each Frame's payload is copied at once, because Payload() only holds it until the next Feed.
Fed FeedAll(FrameDecoder& d, const Bytes& wire) {
  Fed f;
  for (std::uint8_t b : wire) {
    auto e = d.Feed(b);
    if (e == FrameDecoder::Event::None) continue;
    f.events.push_back(e);
    if (e == FrameDecoder::Event::Frame) f.frames.push_back(d.Payload());
  }
  return f;
}

TEST(SimCodec, DecodesAndResynchronisesAfterDamage) {
  using E = FrameDecoder::Event;
  struct Case {
    const char* name;
    Bytes wire;
    std::vector<E> events;
    std::vector<Bytes> frames;
  };
  // One complete frame: its payload is 0x41 and its check is 0x41, since the XOR of a single byte
  // is that byte. The damaged cases end with it to show that the decoder finds the next frame.
  const Bytes good{0x10, 0x02, 0x41, 0x10, 0x03, 0x41};
  auto then = [&](Bytes head) {
    head.insert(head.end(), good.begin(), good.end());
    return head;
  };
  const Case cases[] = {
      {"noise before the frame", {0x55, 0xAA, 0x10, 0x02, 0x41, 0x10, 0x03, 0x41}, {E::Frame}, {{0x41}}},
      {"DLE DLE STX is no start", {0x10, 0x10, 0x02, 0x41, 0x10, 0x03, 0x41}, {}, {}},
      {"DLE then other byte inside", then({0x10, 0x02, 0x41, 0x10, 0x05}), {E::BadFraming, E::Frame}, {{0x41}}},
      {"wrong check", then({0x10, 0x02, 0x41, 0x10, 0x03, 0x42}), {E::BadCheck, E::Frame}, {{0x41}}},
      {"DLE then other byte as check", then({0x10, 0x02, 0x41, 0x10, 0x03, 0x10, 0x41}), {E::BadFraming, E::Frame},
       {{0x41}}},
      {"stuffed check", {0x10, 0x02, 0x10, 0x10, 0x10, 0x03, 0x10, 0x10}, {E::Frame}, {{0x10}}},
      {"empty payload", {0x10, 0x02, 0x10, 0x03, 0x00}, {E::Frame}, {{}}},
  };
  for (const auto& c : cases) {
    FrameDecoder d;
    Fed f = FeedAll(d, c.wire);
    EXPECT_EQ(f.events, c.events) << c.name;
    EXPECT_EQ(f.frames, c.frames) << c.name;
  }
}

TEST(SimCodec, EveryByteValueSurvivesTheRoundTrip) {
  Bytes payload;
  for (int i = 0; i < 256; ++i) payload.push_back(static_cast<std::uint8_t>(i));
  // Two more DLEs put a doubled pair side by side; the XOR of 0 to 255 is 0 and the pair cancels
  // out, so the check is 0.
  payload.push_back(0x10);
  payload.push_back(0x10);
  FrameDecoder d;
  Fed f = FeedAll(d, EncodeFrame(payload));
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(f.frames[0], payload);
}

TEST(SimCodec, OverlongFrameIsRefusedAtItsEndNotInTheMiddle) {
  // With a limit of four, the six-byte frame overflows at its fifth byte, but TooLong only comes
  // at its check byte, and the following frame {7} still decodes.
  FrameDecoder d(4);
  Bytes wire = EncodeFrame({1, 2, 3, 4, 5, 6});
  Bytes next = EncodeFrame({7});
  wire.insert(wire.end(), next.begin(), next.end());
  Fed f = FeedAll(d, wire);
  EXPECT_EQ(f.events, (std::vector<FrameDecoder::Event>{FrameDecoder::Event::TooLong, FrameDecoder::Event::Frame}));
  ASSERT_EQ(f.frames.size(), 1u);
  EXPECT_EQ(f.frames[0], Bytes{7});
}

TEST(SimCodec, ResetDropsAHalfFrame) {
  FrameDecoder d;
  Bytes wire = EncodeFrame({1, 2, 3});
  for (std::size_t i = 0; i < 4; ++i) d.Feed(wire[i]);
  EXPECT_TRUE(d.InFrame());
  // Four bytes in, the decoder sits in Payload after DLE STX 1 2. The rest is 3, DLE ETX and the
  // check 1 ^ 2 ^ 3 = 0, and it meets a hunting decoder, where DLE ETX is no start.
  d.Reset();
  // The rest of the old frame must not complete anything.
  Fed f = FeedAll(d, Bytes(wire.begin() + 4, wire.end()));
  EXPECT_TRUE(f.frames.empty());
}

TEST(SimCodec, WrongCheckIsEncodedStuffed) {
  Bytes wire = EncodeFrameWithCheck({0x41}, 0x10);
  EXPECT_EQ(wire, (Bytes{0x10, 0x02, 0x41, 0x10, 0x03, 0x10, 0x10}));
}

}  // namespace
}  // namespace zev5sim
