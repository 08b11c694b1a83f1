#include "logic/logic_steps.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "loader/loader_commands.h"
#include "tests/support/scripted_channel.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::ScriptedChannel;
using testing::Unframe;

std::string Row(int i) {
  std::string row;
  for (size_t k = 0; k < kFusesPerRow; ++k) row += ((k * 3 + static_cast<size_t>(i)) % 5 < 2) ? '1' : '0';
  return row;
}

FuseMap TestMap() {
  FuseMap map;
  for (int i = 0; i < kFuseRows; ++i) map.rows[static_cast<size_t>(i)] = Row(i);
  return map;
}

// A logic device behind a loader on a scripted line. Each knob spoils one thing.
class LogicFixture : public ::testing::Test {
 public:
  void SetUp() override {
    auto channel = std::make_unique<ScriptedChannel>();
    link = std::make_unique<LoaderLink>(std::move(channel));
    static_cast<ScriptedChannel&>(link->Channel()).responder = [this](ScriptedChannel& c, const Bytes& w) {
      Bytes payload = Unframe(w);
      if (payload.size() < 2) return;
      if (!link->IsOpen()) {
        c.QueueFrame({0x00, 0x01, 0x01});
        return;
      }
      const Bytes body(payload.begin() + 2, payload.end());
      if (auto answer = Answer(body)) {
        Bytes framed;
        framed.reserve(answer->size() + 2);
        framed.push_back(static_cast<uint8_t>(answer->size() >> 8));
        framed.push_back(static_cast<uint8_t>(answer->size()));
        for (uint8_t b : *answer) framed.push_back(b);
        c.QueueFrame(framed);
      }
    };
    ASSERT_EQ(link->OpenLink("COM1", 115200), kOk);
    commands = std::make_unique<LoaderCommands>(*link);
  }

  std::optional<Bytes> Answer(const Bytes& body) {
    log.push_back(std::string(1, static_cast<char>(body[0])) + (body.size() > 1 ? std::to_string(body[1]) : ""));
    switch (body[0]) {
      case 'i': return Bytes{'i'};
      case 'j': return Bytes{'j', deviceId};
      case 'p':
        if (silentErase) return std::nullopt;
        return Bytes{'p'};
      case 'l':
        if (body[1] == silentRow) return std::nullopt;
        rows[body[1]] = std::string(body.begin() + 2, body.end());
        return Bytes{'l'};
      case 'n':
        ues = std::string(body.begin() + 1, body.end());
        return Bytes{'n'};
      case 'k': {
        std::string p = rows[body[1]], e = rows[body[1]];
        if (body[1] == badProgrammedRow) p[17] ^= 1;
        if (body[1] == badErasedRow) e[200] ^= 1;
        if (body[1] == nulRow) p[0] = e[0] = '\0';
        Bytes a = {'k'};
        a.insert(a.end(), p.begin(), p.end());
        a.insert(a.end(), e.begin(), e.end());
        return a;
      }
      case 'm': {
        std::string u = ues;
        if (badUes) u[119] = '1';
        Bytes a = {'m'};
        a.insert(a.end(), u.begin(), u.end());
        return a;
      }
    }
    return std::nullopt;
  }

  std::unique_ptr<LoaderLink> link;
  std::unique_ptr<LoaderCommands> commands;
  std::vector<std::string> log;
  std::vector<std::string> status;
  StatusLineFn statusFn = [this](const std::string& t) { status.push_back(t); };
  std::array<std::string, kFuseRows> rows;
  std::string ues = std::string(120, '0');
  uint8_t deviceId = 19;
  bool silentErase = false;
  int silentRow = -1, badProgrammedRow = -1, badErasedRow = -1, nulRow = -1;
  bool badUes = false;
};

TEST_F(LogicFixture, ShortSteps) {
  EXPECT_TRUE(SetLogicIsp(*commands, 1).ok);
  EXPECT_TRUE(CheckLogicDeviceType(*commands).ok);
  EXPECT_TRUE(EraseLogicFuses(*commands).ok);
  EXPECT_TRUE(SetLogicIsp(*commands, 0).ok);
  const std::vector<std::string> expected = {"i1", "j", "p", "i0"};
  EXPECT_EQ(log, expected);

  deviceId = 0x12;
  EXPECT_EQ(CheckLogicDeviceType(*commands).message, "Logic: Unknown ispLSI device type!");
  silentErase = true;
  EXPECT_EQ(EraseLogicFuses(*commands).message, "Communication with ZEV failed!");
}

TEST_F(LogicFixture, ProgramThenVerifyRoundTrip) {
  const FuseMap map = TestMap();
  ASSERT_TRUE(ProgramLogicFuses(*commands, map, "K4702D8012", statusFn).ok);
  for (int i = 0; i < kFuseRows; ++i) EXPECT_EQ(rows[static_cast<size_t>(i)], Row(i)) << i;
  EXPECT_EQ(ues, UesBits("K4702D8012"));
  ASSERT_EQ(status.size(), 134u);
  EXPECT_EQ(status[0], "Logic: Programming ... ( 0% )");
  EXPECT_EQ(status[1], "Logic: Programming ... ( 0% )");
  EXPECT_EQ(status[67], "Logic: Programming ... ( 50% )");
  EXPECT_EQ(status[133], "Logic: Programming ... ( 99% )");

  status.clear();
  EXPECT_TRUE(VerifyLogicFuses(*commands, map, "K4702D8012", statusFn).ok);
  EXPECT_EQ(status.back(), "Logic: Verifying ... ( 99% )");
}

TEST_F(LogicFixture, ProgramStopsAtAFailingRow) {
  silentRow = 40;
  const LogicStepResult r = ProgramLogicFuses(*commands, TestMap(), "K4702D8012", statusFn);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Communication with ZEV failed!");
  EXPECT_EQ(status.back(), "Logic: Programming ... ( 29% )");
  EXPECT_EQ(rows[41], "");
  EXPECT_EQ(ues, std::string(120, '0'));
  for (const std::string& entry : log) EXPECT_NE(entry[0], 'n');
}

TEST_F(LogicFixture, VerifyFailures) {
  struct Case {
    const char* name;
    int LogicFixture::*knob;
    int row;
    const char* message;
  };
  const Case cases[] = {
      {"programmed reading differs", &LogicFixture::badProgrammedRow, 5, "Logic: Fuse map programmed verification failed!"},
      {"erased reading differs", &LogicFixture::badErasedRow, 7, "Logic: Fuse map erased verification failed!"},
      {"NUL in a reading", &LogicFixture::nulRow, 9, "Logic: Fuse map programmed verification failed!"},
  };
  const FuseMap map = TestMap();
  for (const Case& c : cases) {
    ASSERT_TRUE(ProgramLogicFuses(*commands, map, "K4702D8012", nullptr).ok);
    badProgrammedRow = badErasedRow = nulRow = -1;
    this->*c.knob = c.row;
    log.clear();
    const LogicStepResult r = VerifyLogicFuses(*commands, map, "K4702D8012", nullptr);
    EXPECT_EQ(r.message, c.message) << c.name;
    // Nothing is read after the failing row.
    EXPECT_EQ(log.back(), "k" + std::to_string(c.row)) << c.name;
  }
  badProgrammedRow = badErasedRow = nulRow = -1;
  // Both readings wrong: the programmed one is reported.
  badProgrammedRow = badErasedRow = 3;
  EXPECT_EQ(VerifyLogicFuses(*commands, map, "K4702D8012", nullptr).message,
            "Logic: Fuse map programmed verification failed!");
  badProgrammedRow = badErasedRow = -1;
  badUes = true;
  EXPECT_EQ(VerifyLogicFuses(*commands, map, "K4702D8012", nullptr).message, "Logic: UES verify failed!");
  badUes = false;
  EXPECT_EQ(VerifyLogicFuses(*commands, map, "K4702D8013", nullptr).message, "Logic: UES verify failed!");
}

TEST(LogicNames, FileBaseNameAndUesText) {
  struct Case {
    const char* serial;
    const char* base;
  };
  const Case cases[] = {
      {"12345678AC", "ZVLOGIC1"}, {"12345678Ac", "ZVLOGIC0"}, {"1234567C", "ZVLOGIC0"},
      {"", "ZVLOGIC0"},           {"12345678ACC", "ZVLOGIC0"}, {"123456789C", "ZVLOGIC1"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogicFileBaseName(c.serial), c.base) << c.serial;
  EXPECT_EQ(UesText(12), "K4702D8012");
  EXPECT_EQ(UesText(0), "K4702D8000");
}

}  // namespace
}  // namespace zev
