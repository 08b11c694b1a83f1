/*
 * Tests the Telnet decoder against a fixed stream cut at every pair of points, against a
 * subnegotiation that runs far past the kept length or is broken off by a command, and against the
 * encoder's doubling of every byte value. A Collected sink records what the decoder hands on, so
 * that results can be compared.
 */
#include <gtest/gtest.h>

#include "link/telnet_codec.h"

namespace zev {
namespace {

struct Collected : TelnetDecoder::Sink {
  std::vector<uint8_t> data;
  std::vector<std::pair<uint8_t, uint8_t>> options;
  std::vector<std::vector<uint8_t>> subs;
  std::vector<bool> cut;
  void OnData(const uint8_t* b, size_t n) override { data.insert(data.end(), b, b + n); }
  void OnOption(uint8_t verb, uint8_t option) override { options.emplace_back(verb, option); }
  void OnSubnegotiation(const uint8_t* b, size_t n, bool c) override {
    subs.emplace_back(b, b + n);
    cut.push_back(c);
  }
};

// Data with IAC doubled, an option, a subnegotiation with an escaped 0xFF
// in its value, and data again.
const std::vector<uint8_t> kStream = {'a',  0xFF, 0xFF, 'b', 0xFF, 0xFD, 0x00, 0xFF, 0xFA, 44,  101,
                                      0x00, 0x01, 0xFF, 0xFF, 0x00, 0xFF, 0xF0, 'c', 0xFF, 0xFF};

TEST(TelnetDecoder, TheSameWhereverTheStreamIsCut) {
  Collected whole;
  TelnetDecoder().Feed(kStream.data(), kStream.size(), whole);
  EXPECT_EQ(whole.data, (std::vector<uint8_t>{'a', 0xFF, 'b', 'c', 0xFF}));
  ASSERT_EQ(whole.options.size(), 1u);
  EXPECT_EQ(whole.options[0], std::make_pair(uint8_t{0xFD}, uint8_t{0}));
  ASSERT_EQ(whole.subs.size(), 1u);
  // The doubled 0xFF inside the subnegotiation comes out as one byte, leaving six.
  EXPECT_EQ(whole.subs[0], (std::vector<uint8_t>{44, 101, 0x00, 0x01, 0xFF, 0x00}));
  // Each pair first <= second splits the stream into three feeds, empty ones included, so every
  // state is crossed at a call boundary: 21 bytes give 22 * 23 / 2 = 253 cuts.
  for (size_t first = 0; first <= kStream.size(); ++first) {
    for (size_t second = first; second <= kStream.size(); ++second) {
      Collected parts;
      TelnetDecoder d;
      d.Feed(kStream.data(), first, parts);
      d.Feed(kStream.data() + first, second - first, parts);
      d.Feed(kStream.data() + second, kStream.size() - second, parts);
      ASSERT_EQ(parts.data, whole.data) << first << " " << second;
      ASSERT_EQ(parts.options, whole.options);
      ASSERT_EQ(parts.subs, whole.subs);
    }
  }
}

TEST(TelnetDecoder, AnEndlessSubnegotiationIsBoundedAndAMissingEndDoesNotSwallowData) {
  Collected c;
  TelnetDecoder d;
  std::vector<uint8_t> s = {0xFF, 0xFA, 44, 107};
  s.insert(s.end(), 100000, 0x55);
  s.push_back(0xFF);
  s.push_back(0xF0);
  d.Feed(s.data(), s.size(), c);
  ASSERT_EQ(c.subs.size(), 1u);
  // Only 64 bytes are kept (44, 107, then 62 of 0x55); the rest only sets cut.
  EXPECT_EQ(c.subs[0].size(), telnet::kMaxSubnegotiation);
  EXPECT_TRUE(c.cut[0]);
  EXPECT_TRUE(c.data.empty());
  // A subnegotiation broken off by a command: the command counts, and data follows.
  const std::vector<uint8_t> broken = {0xFF, 0xFA, 44, 106, 0xFF, 0xFB, 0x03, 'x'};
  // The same decoder is fed again; it ended in kData after IAC SE. Here IAC WILL inside the
  // subnegotiation steps back to kIac, so the option is reported and no subnegotiation is added.
  d.Feed(broken.data(), broken.size(), c);
  EXPECT_EQ(c.options.back(), std::make_pair(uint8_t{0xFB}, uint8_t{3}));
  EXPECT_EQ(c.data, std::vector<uint8_t>{'x'});
  EXPECT_EQ(c.subs.size(), 1u);
}

TEST(TelnetDecoder, DoublingIsUndoneForEveryByteValue) {
  std::vector<uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i));
  all.push_back(0xFF);
  std::vector<uint8_t> wire;
  AppendTelnetData(all.data(), all.size(), wire);
  // The 257 bytes hold two 0xFF, each doubled, so the wire carries 259.
  EXPECT_EQ(wire.size(), all.size() + 2);
  Collected c;
  TelnetDecoder().Feed(wire.data(), wire.size(), c);
  EXPECT_EQ(c.data, all);
}

}  // namespace
}  // namespace zev
