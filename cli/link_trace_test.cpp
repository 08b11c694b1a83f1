/*
 * Checks the exact trace text for several directions and for an empty frame, the wrapping of a
 * long frame, and that LinkActivity writes one line per frame stamped with its clock's time at
 * that call.
 */
#include "cli/link_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

namespace zev::cli {
namespace {

using Direction = LinkTraceSink::Direction;

TEST(LinkTrace, LinesCarryTimeSpeedDirectionLengthAndBytes) {
  const uint8_t hello[] = {0x00, 0x01, 0x01};
  const uint8_t attention[] = {0xDB, 0xDE};
  EXPECT_EQ(FormatTraceLine(1234, Direction::kSent, hello, 3, 9600), "[   1.234]   9600 sent     3: 00 01 01\n");
  EXPECT_EQ(FormatTraceLine(5, Direction::kSentRaw, attention, 2, 115200), "[   0.005] 115200 sent*    2: DB DE\n");
  EXPECT_EQ(FormatTraceLine(61000, Direction::kReceived, hello, 3, 115200), "[  61.000] 115200 recv     3: 00 01 01\n");
  // With no bytes, the line is the head alone, ending at the colon.
  EXPECT_EQ(FormatTraceLine(0, Direction::kReceived, hello, 0, 9600), "[   0.000]   9600 recv     0:\n");
}

TEST(LinkTrace, LongFramesWrapUnderTheFirstByte) {
  std::vector<uint8_t> frame(70);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  // Seventy bytes wrap as 32, 32 and 6, so the second line starts at 0x20 and the third holds 0x40
  // to 0x45.
  std::string text = FormatTraceLine(0, Direction::kSent, frame.data(), 70, 9600);
  std::istringstream lines(text);
  std::vector<std::string> l;
  for (std::string s; std::getline(lines, s);) l.push_back(s);
  ASSERT_EQ(l.size(), 3u);
  const size_t head = std::string("[   0.000]   9600 sent    70:").size();
  EXPECT_EQ(l[1].substr(0, head), std::string(head, ' '));
  EXPECT_EQ(l[1].substr(head, 3), " 20");
  EXPECT_EQ(l[2], std::string(head, ' ') + " 40 41 42 43 44 45");
}

TEST(LinkTrace, EveryFrameIsPrintedAtTheRunsTime) {
  std::ostringstream out;
  uint32_t now = 0;
  LinkActivity activity(&out, [&] { return now; });
  const uint8_t f[] = {0x10, 0x01, 0x05};
  // Only the first two bytes of f are passed, so this line shows two bytes.
  activity.OnTrace(Direction::kSentRaw, f, 2, 9600);
  activity.OnTrace(Direction::kSent, f, 3, 9600);
  activity.OnTrace(Direction::kReceived, f, 3, 9600);
  // The clock is read on every OnTrace, so only the frame after this change carries 42 ms, printed
  // as "[   0.042]".
  now = 42;
  activity.OnTrace(Direction::kSent, f, 3, 9600);

  std::string text = out.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  EXPECT_NE(text.find("[   0.042]"), std::string::npos);
}

}  // namespace
}  // namespace zev::cli
