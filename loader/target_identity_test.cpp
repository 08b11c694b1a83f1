/*
 * Tests ReadTargetIdentity, the two version decoders and MacText against a scripted box whose
 * answers each test sets. IdentityFixture answers the one-byte status probe (0x72) with status and
 * Identify (0x64) with identify. It reads both fields at call time, so a test can change them
 * between calls; any other request, or a field set to nullopt, gets no answer. m_requests holds
 * what was sent and m_channel tracks pauses and time. Sentinel values show whether a call changed
 * the identity.
 */
#include "loader/target_identity.h"

#include <gtest/gtest.h>

#include "loader/mac_address.h"
#include "tests/support/scripted_box_fixture.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::Hex;

// Code 0x64; loader 0x0005 = 5; firmware 0x2965, which decodes to 101; logic 0x1FA4 = 8100, which
// decodes to 100; then the eight-character serial, making the 15-byte short form.
const Bytes kIdentify15 = {0x64, 0x00, 0x05, 0x29, 0x65, 0x1F, 0xA4, '1', '2', '3', '4', '5', '6', '7', '8'};

Bytes WithTail(Bytes bytes, const Bytes& tail) {
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// Keeps the code and serial of kIdentify15 and writes the three stored values big-endian into
// bytes 1 to 6, so loader 0xFEDC becomes 0xFE, 0xDC.
Bytes IdentifyAnswer(uint16_t loader, uint16_t firmware, uint16_t logic) {
  Bytes a = kIdentify15;
  a[1] = static_cast<uint8_t>(loader >> 8);
  a[2] = static_cast<uint8_t>(loader);
  a[3] = static_cast<uint8_t>(firmware >> 8);
  a[4] = static_cast<uint8_t>(firmware);
  a[5] = static_cast<uint8_t>(logic >> 8);
  a[6] = static_cast<uint8_t>(logic);
  return a;
}

// A box whose status probe and Identify answers are set per test.
class IdentityFixture : public testing::ScriptedBoxFixture {
 protected:
  void SetUp() override {
    ScriptedBoxFixture::SetUp();
    answerFor = [this](const Bytes& body) -> std::optional<Bytes> {
      if (body.size() == 1 && body[0] == 0x72) return status;
      if (body.size() == 1 && body[0] == 0x64) return identify;
      return std::nullopt;
    };
  }

  // 77, 88, 99 and KEEPME differ from every value these tests expect from a decode, so any change
  // to them shows.
  TargetIdentity Sentinel() const {
    TargetIdentity t;
    t.loaderVersion = 77;
    t.firmwareVersion = 88;
    t.logicVersion = 99;
    t.serialNumber = "KEEPME";
    return t;
  }

  int IdentifyRequests() const {
    int n = 0;
    // Counts only requests that are exactly the one-byte Identify body.
    for (const Bytes& r : m_requests) n += (r == Bytes{0x64});
    return n;
  }

  // A zero byte is not 'r', so by default the probe reports not busy and Identify is sent.
  std::optional<Bytes> status = Bytes{0x00};
  std::optional<Bytes> identify = kIdentify15;
};

void ExpectSame(const TargetIdentity& a, const TargetIdentity& b) {
  EXPECT_EQ(a.loaderVersion, b.loaderVersion);
  EXPECT_EQ(a.firmwareVersion, b.firmwareVersion);
  EXPECT_EQ(a.logicVersion, b.logicVersion);
  EXPECT_EQ(a.serialNumber, b.serialNumber);
}

TEST_F(IdentityFixture, DecodesTheShortAndTheLongAnswer) {
  TargetIdentity identity = Sentinel();
  ASSERT_EQ(ReadTargetIdentity(*m_commands, identity), kOk);
  EXPECT_EQ(identity.loaderVersion, 5);
  EXPECT_EQ(identity.firmwareVersion, 101);
  EXPECT_EQ(identity.logicVersion, 100);
  EXPECT_EQ(identity.serialNumber, "12345678");
  // The MAC takes only the first six serial characters.
  EXPECT_EQ(MacText(identity.serialNumber), "02E5A7123456");
  // The probe goes first, then Identify, and nothing else is sent.
  ASSERT_EQ(m_requests.size(), 2u);
  EXPECT_EQ(Hex(m_requests[0]), "72");
  EXPECT_EQ(Hex(m_requests[1]), "64");

  // Two more bytes make 17, the long form; r - 7 = 10 serial characters.
  identify = WithTail(kIdentify15, {0x43, 0x44});
  ASSERT_EQ(ReadTargetIdentity(*m_commands, identity), kOk);
  EXPECT_EQ(identity.serialNumber, "12345678CD");
  EXPECT_EQ(identity.loaderVersion, 5);
}

TEST_F(IdentityFixture, LoaderVersionIsTakenAsReported) {
  // 0x2901 - 0x2900 = 1 and 8001 - 8000 = 1, while the loader version is taken without any
  // decoding.
  identify = IdentifyAnswer(0xFEDC, 0x2901, 8001);
  TargetIdentity identity;
  ASSERT_EQ(ReadTargetIdentity(*m_commands, identity), kOk);
  EXPECT_EQ(identity.loaderVersion, 0xFEDC);
  EXPECT_EQ(identity.firmwareVersion, 1);
  EXPECT_EQ(identity.logicVersion, 1);
}

TEST(VersionDecoding, StoredValuesWrapIn16Bits) {
  struct Case {
    uint16_t stored;
    uint16_t version;
  };
  // Worked: 0xE901 + 0x4000 wraps to 0x2901, giving 1. 0xC000 + 0x4000 wraps to 0, and 0 - 0x2900
  // = 0xD700 is past 255. 0xBFFF is not shifted, and 0xBFFF - 0x2900 = 0x96FF is past 255. 0x28FF
  // - 0x2900 wraps to 0xFFFF.
  const Case firmware[] = {{0x2900, 0},   {0x2965, 101}, {0x29FF, 255}, {0xE901, 1}, {0xE9FF, 255},
                           {0x2A00, 0},   {0x28FF, 0},   {0xC000, 0},   {0xBFFF, 0}, {0x0000, 0},
                           {0xFFFF, 0},   {0xEA00, 0},   {0xE8FF, 0}};
  for (const Case& c : firmware) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(DecodeFirmwareVersion(c.stored), c.version);
  }
  // 7999 - 8000 wraps to 65535 and 0 - 8000 wraps to 57536, both past 999, so both give 0.
  const Case logic[] = {{8000, 0}, {8100, 100}, {8999, 999}, {9000, 0}, {7999, 0}, {0, 0}, {0xFFFF, 0}};
  for (const Case& c : logic) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(DecodeLogicVersion(c.stored), c.version);
  }
}

TEST_F(IdentityFixture, DecodingIsAppliedToTheIdentifyAnswer) {
  identify = IdentifyAnswer(3, 0xE9FF, 8999);
  TargetIdentity identity;
  ASSERT_EQ(ReadTargetIdentity(*m_commands, identity), kOk);
  EXPECT_EQ(identity.firmwareVersion, 255);
  EXPECT_EQ(identity.logicVersion, 999);

  // 0x2A00 decodes to 256 and 9000 to 1000, each past its range, so both read 0.
  identify = IdentifyAnswer(3, 0x2A00, 9000);
  ASSERT_EQ(ReadTargetIdentity(*m_commands, identity), kOk);
  EXPECT_EQ(identity.firmwareVersion, 0);
  EXPECT_EQ(identity.logicVersion, 0);
}

TEST_F(IdentityFixture, AnyOtherIdentifyLengthMeansNoVersionsButKeepsTheSerial) {
  for (size_t length = 0; length <= 40; ++length) {
    if (length == 15 || length == 17) continue;
    SCOPED_TRACE(length);
    Bytes answer(length, '9');
    // The right code in byte 0 leaves the length as the only reason for the zero versions; a
    // length-0 answer has no byte to set.
    if (length > 0) answer[0] = 0x64;
    identify = answer;
    TargetIdentity identity = Sentinel();
    EXPECT_EQ(ReadTargetIdentity(*m_commands, identity), kOk);
    EXPECT_EQ(identity.loaderVersion, 0);
    EXPECT_EQ(identity.firmwareVersion, 0);
    EXPECT_EQ(identity.logicVersion, 0);
    EXPECT_EQ(identity.serialNumber, "KEEPME");
  }
}

TEST_F(IdentityFixture, FailuresLeaveTheIdentityAlone) {
  struct Case {
    const char* name;
    std::optional<Bytes> status;
    std::optional<Bytes> identify;
    ResultCode expected;
  };
  // 0x65 is one off the Identify code, and the length stays 15.
  Bytes wrongCode = kIdentify15;
  wrongCode[0] = 0x65;
  const Case cases[] = {
      {"identify answer with the wrong code", Bytes{0x00}, wrongCode, kBadAnswer},
      {"long identify answer with the wrong code", Bytes{0x00}, WithTail(wrongCode, {'C', 'D'}), kBadAnswer},
      {"silent status probe", std::nullopt, kIdentify15, kNoAnswer},
      {"silent identify", Bytes{0x00}, std::nullopt, kNoAnswer},
      {"busy", Bytes{'r'}, kIdentify15, kLoaderBusy},
  };
  // Every case starts from the sentinel and must end with it unchanged, whichever call failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status = c.status;
    identify = c.identify;
    TargetIdentity identity = Sentinel();
    EXPECT_EQ(ReadTargetIdentity(*m_commands, identity), c.expected);
    ExpectSame(identity, Sentinel());
  }
}

TEST_F(IdentityFixture, BusyLoaderIsGivenASecondAndIdentifyIsNotSent) {
  // Only the first byte of a non-empty probe answer is checked, so the trailing 0x00 does not
  // matter.
  status = Bytes{'r', 0x00};
  uint32_t pausedBefore = m_channel->pausedMs;
  uint32_t before = m_channel->now;
  TargetIdentity identity;
  EXPECT_EQ(ReadTargetIdentity(*m_commands, identity), kLoaderBusy);
  // Both the recorded pause and the channel clock must advance by at least the one-second pause.
  EXPECT_GE(m_channel->pausedMs - pausedBefore, 1000u);
  EXPECT_GE(m_channel->now - before, 1000u);
  EXPECT_EQ(IdentifyRequests(), 0);
}

TEST_F(IdentityFixture, OnlyAnRFromThisProbeMeansBusy) {
  // An empty answer, a zero byte, uppercase R, the Identify code, and 'r' in second place: none of
  // these means busy.
  const Bytes notBusy[] = {{}, {0x00}, {'R'}, {0x64}, {0x00, 'r'}};
  for (const Bytes& answer : notBusy) {
    SCOPED_TRACE(Hex(answer));
    // The probe before leaves 'r' in the shared answer buffer.
    status = Bytes{'r'};
    TargetIdentity identity;
    ASSERT_EQ(ReadTargetIdentity(*m_commands, identity), kLoaderBusy);

    // For the empty answer the buffer still starts with 'r'; only the check on the answer's length
    // keeps it from reading as busy.
    status = answer;
    int identifies = IdentifyRequests();
    EXPECT_EQ(ReadTargetIdentity(*m_commands, identity), kOk);
    // Exactly one more Identify was sent, which shows the probe was judged not busy.
    EXPECT_EQ(IdentifyRequests(), identifies + 1);
    EXPECT_EQ(identity.loaderVersion, 5);
  }
}

TEST_F(IdentityFixture, ClosedLinkIsReportedWithoutSending) {
  // Once the link is closed, the first command fails with kLinkClosed before writing, so the
  // identity stays as it was.
  m_link->CloseLink();
  size_t writes = m_channel->writes.size();
  TargetIdentity identity = Sentinel();
  EXPECT_EQ(ReadTargetIdentity(*m_commands, identity), kLinkClosed);
  ExpectSame(identity, Sentinel());
  EXPECT_EQ(m_channel->writes.size(), writes);
}

TEST(MacText, PrefixAndAtMostSixSerialCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"12345678", "02E5A7123456"}, {"12345678CD", "02E5A7123456"}, {"1234", "02E5A71234"},
      {"123456", "02E5A7123456"},   {"", "02E5A7"},
  };
  // Longer serials are cut to six characters and shorter ones are taken whole; an empty serial
  // leaves just the prefix.
  for (const auto& [serial, mac] : cases) EXPECT_EQ(MacText(serial), mac) << serial;
}

}  // namespace
}  // namespace zev
