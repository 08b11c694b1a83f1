#include "logic/logic_steps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "loader/loader_commands.h"
#include "tests/support/sim_box.h"

namespace zev {
namespace {

using testing::Bytes;
using testing::SimBox;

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

const std::string kErasedRow(kFusesPerRow, '1');
const std::string kErasedUes(120, '1');

// The simulated box's logic device, in ISP mode as the dialog leaves it
// before these steps.
class LogicFixture : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(box.sim.Started()) << box.sim.Error();
    ASSERT_EQ(box.Open(), kOk);
    ASSERT_EQ(box.commands.SetIspMode(1), kOk);
    box.ClearRequests();
  }

  // The requests since the last ClearRequests: the command letter and the
  // first argument byte, if any ("i1", "j", "k5").
  std::vector<std::string> Log() const {
    std::vector<std::string> log;
    for (const Bytes& body : box.Requests())
      log.push_back(std::string(1, static_cast<char>(body[0])) + (body.size() > 1 ? std::to_string(body[1]) : ""));
    return log;
  }
  zev5sim::DeviceFaults& Faults() { return box.Box().Faults(); }

  SimBox box;
  std::vector<std::string> status;
  StatusLineFn statusFn = [this](const std::string& t) { status.push_back(t); };
};

TEST_F(LogicFixture, ShortSteps) {
  EXPECT_TRUE(SetLogicIsp(box.commands, 1).ok);
  EXPECT_TRUE(CheckLogicDeviceType(box.commands).ok);
  EXPECT_TRUE(EraseLogicFuses(box.commands).ok);
  EXPECT_TRUE(SetLogicIsp(box.commands, 0).ok);
  const std::vector<std::string> expected = {"i1", "j", "p", "i0"};
  EXPECT_EQ(Log(), expected);

  box.Box().SetDeviceId(0x12);
  EXPECT_EQ(CheckLogicDeviceType(box.commands).message, "Logic: Unknown ispLSI device type!");
  ASSERT_TRUE(SetLogicIsp(box.commands, 1).ok);
  Faults().silentCommands = {'p'};
  EXPECT_EQ(EraseLogicFuses(box.commands).message, "Communication with ZEV failed!");
}

TEST_F(LogicFixture, ProgramThenVerifyRoundTrip) {
  const FuseMap map = TestMap();
  ASSERT_TRUE(ProgramLogicFuses(box.commands, map, "K4702D8012", statusFn).ok);
  for (int i = 0; i < kFuseRows; ++i) EXPECT_EQ(box.Box().Row(i), Row(i)) << i;
  EXPECT_EQ(box.Box().Ues(), UesBits("K4702D8012"));
  ASSERT_EQ(status.size(), 134u);
  EXPECT_EQ(status[0], "Logic: Programming ... ( 0% )");
  EXPECT_EQ(status[1], "Logic: Programming ... ( 0% )");
  EXPECT_EQ(status[67], "Logic: Programming ... ( 50% )");
  EXPECT_EQ(status[133], "Logic: Programming ... ( 99% )");

  status.clear();
  EXPECT_TRUE(VerifyLogicFuses(box.commands, map, "K4702D8012", statusFn).ok);
  EXPECT_EQ(status.back(), "Logic: Verifying ... ( 99% )");
}

TEST_F(LogicFixture, ProgramStopsAtAFailingRow) {
  Faults().silentRows = {40};
  const LogicStepResult r = ProgramLogicFuses(box.commands, TestMap(), "K4702D8012", statusFn);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "Communication with ZEV failed!");
  EXPECT_EQ(status.back(), "Logic: Programming ... ( 29% )");
  EXPECT_EQ(box.Box().Row(39), Row(39));
  EXPECT_EQ(box.Box().Row(41), kErasedRow);
  EXPECT_EQ(box.Box().Ues(), kErasedUes);
  for (const std::string& entry : Log()) EXPECT_NE(entry[0], 'n');
}

TEST_F(LogicFixture, VerifyFailures) {
  struct Case {
    const char* name;
    std::set<int> zev5sim::DeviceFaults::*knob;
    int row;
    const char* message;
  };
  const Case cases[] = {
      {"programmed reading differs", &zev5sim::DeviceFaults::badRows, 5, "Logic: Fuse map programmed verification failed!"},
      {"erased reading differs", &zev5sim::DeviceFaults::badErasedRows, 7, "Logic: Fuse map erased verification failed!"},
      {"NUL in a reading", &zev5sim::DeviceFaults::nulRows, 9, "Logic: Fuse map programmed verification failed!"},
  };
  const FuseMap map = TestMap();
  for (const Case& c : cases) {
    ASSERT_TRUE(ProgramLogicFuses(box.commands, map, "K4702D8012", nullptr).ok);
    Faults() = {};
    Faults().*c.knob = {c.row};
    box.ClearRequests();
    const LogicStepResult r = VerifyLogicFuses(box.commands, map, "K4702D8012", nullptr);
    EXPECT_EQ(r.message, c.message) << c.name;
    // Nothing is read after the failing row.
    EXPECT_EQ(Log().back(), "k" + std::to_string(c.row)) << c.name;
  }
  // Both readings wrong: the programmed one is reported.
  Faults() = {};
  Faults().badRows = Faults().badErasedRows = {3};
  EXPECT_EQ(VerifyLogicFuses(box.commands, map, "K4702D8012", nullptr).message,
            "Logic: Fuse map programmed verification failed!");
  Faults() = {};
  Faults().badUes = true;
  EXPECT_EQ(VerifyLogicFuses(box.commands, map, "K4702D8012", nullptr).message, "Logic: UES verify failed!");
  Faults() = {};
  EXPECT_EQ(VerifyLogicFuses(box.commands, map, "K4702D8013", nullptr).message, "Logic: UES verify failed!");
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
