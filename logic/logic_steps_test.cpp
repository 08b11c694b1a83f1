/*
 * Runs each logic step against a simulated box opened through SimBox. It checks the requests that
 * went out, what the box's rows and signature hold afterwards, and the status texts produced from
 * the progress. It also checks the codes and notices of the failures injected through the
 * simulator's faults.
 */
#include "logic/logic_steps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "loader/loader_commands.h"
#include "tests/support/recording_observer.h"
#include "tests/support/sim_box.h"

namespace zev {
namespace {

using testing::MessageOf;

using testing::Bytes;
using testing::SimBox;

// Each row gets a different pattern of ones and zeros. For row 0, fuse 0 gives 0%5=0<2 → '1' and
// fuse 1 gives 3%5=3 → '0'; row 1 shifts the pattern by one.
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

// An erased row or signature reads all '1'. Comparing against these shows that nothing was written
// there.
const std::string kErasedRow(kFusesPerRow, '1');
const std::string kErasedUes(120, '1');

// The simulated box's logic device, in ISP mode as the dialog leaves it
// before these steps.
class LogicFixture : public ::testing::Test {
 public:
  // The requests from entering ISP mode are cleared, so Log() holds only what the test's own steps
  // send.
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
    // The first argument byte is written as its number, so a SetIspMode(1) request logs as "i1".
    for (const Bytes& body : box.Requests())
      log.push_back(std::string(1, static_cast<char>(body[0])) + (body.size() > 1 ? std::to_string(body[1]) : ""));
    return log;
  }
  zev5sim::DeviceFaults& Faults() { return box.Box().Faults(); }

  SimBox box;
  std::vector<std::string> status;
  uint16_t shown = 0;
  // Collects every status text produced from the steps' progress events into `status`.
  testing::StatusTextSink statusFn{shown, [this](const std::string& t) { status.push_back(t); }};
};

TEST_F(LogicFixture, ShortSteps) {
  EXPECT_TRUE(SetLogicIsp(box.commands, 1).Passed());
  EXPECT_TRUE(CheckLogicDeviceType(box.commands).Passed());
  EXPECT_TRUE(EraseLogicFuses(box.commands).Passed());
  EXPECT_TRUE(SetLogicIsp(box.commands, 0).Passed());
  // Enter ISP, read the device id, erase, leave ISP: one request each, in this order.
  const std::vector<std::string> expected = {"i1", "j", "p", "i0"};
  EXPECT_EQ(Log(), expected);

  // Any id other than kLogicDeviceType (19) must give the unknown-device notice.
  box.Box().SetDeviceId(0x12);
  EXPECT_EQ(MessageOf(CheckLogicDeviceType(box.commands)), "Logic: Unknown ispLSI device type!");
  ASSERT_TRUE(SetLogicIsp(box.commands, 1).Passed());
  // The erase command goes unanswered, which is a communication failure, not an erase-specific
  // notice.
  Faults().silentCommands = {'p'};
  EXPECT_EQ(MessageOf(EraseLogicFuses(box.commands)), "Communication with ZEV failed!");
}

TEST_F(LogicFixture, RowsAreProgrammedAndReadBackBeforeTheSignature) {
  const FuseMap map = TestMap();
  ASSERT_TRUE(ProgramLogicFuses(box.commands, map, &statusFn).Passed());
  for (int i = 0; i < kFuseRows; ++i) EXPECT_EQ(box.Box().Row(i), Row(i)) << i;
  EXPECT_EQ(box.Box().Ues(), kErasedUes) << "not signed before the rows are read back";
  // One text per row. Percent is index*100/134 truncated: row 1 gives 0%, row 67 gives 50%, row
  // 133 gives 99%, so 100% never shows.
  ASSERT_EQ(status.size(), 134u);
  EXPECT_EQ(status[0], "Logic: Programming ... ( 0% )");
  EXPECT_EQ(status[1], "Logic: Programming ... ( 0% )");
  EXPECT_EQ(status[67], "Logic: Programming ... ( 50% )");
  EXPECT_EQ(status[133], "Logic: Programming ... ( 99% )");

  status.clear();
  EXPECT_TRUE(VerifyLogicFuses(box.commands, map, &statusFn).Passed());
  ASSERT_EQ(status.size(), 134u);
  EXPECT_EQ(status.back(), "Logic: Verifying ... ( 99% )");
  EXPECT_EQ(box.Box().Ues(), kErasedUes);

  status.clear();
  EXPECT_TRUE(SignLogicFuses(box.commands, "K4702D8012").Passed());
  EXPECT_TRUE(status.empty());
  EXPECT_EQ(box.Box().Ues(), UesBits("K4702D8012"));

  std::vector<std::string> expected;
  // All 134 program requests come before any read-back, and only then the signature write and its
  // read.
  for (int i = 0; i < kFuseRows; ++i) expected.push_back("l" + std::to_string(i));
  for (int i = 0; i < kFuseRows; ++i) expected.push_back("k" + std::to_string(i));
  expected.push_back("n" + std::to_string(UesBits("K4702D8012")[0]));
  expected.push_back("m");
  EXPECT_EQ(Log(), expected);
}

TEST_F(LogicFixture, ProgramStopsAtAFailingRow) {
  // Row 40 goes unanswered, so its progress 40/134 shows as 29%. The rows after it are never sent
  // and no signature is written.
  Faults().silentRows = {40};
  const FlashResult r = ProgramLogicFuses(box.commands, TestMap(), &statusFn);
  EXPECT_FALSE(r.Passed());
  EXPECT_EQ(MessageOf(r), "Communication with ZEV failed!");
  EXPECT_EQ(r.code, kLogicProgramFailed);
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
      {"both readings differ", nullptr, 3, "Logic: Fuse map programmed verification failed!"},
  };
  const FuseMap map = TestMap();
  ASSERT_TRUE(ProgramLogicFuses(box.commands, map, nullptr).Passed());
  for (const Case& c : cases) {
    Faults() = {};
    if (c.knob != nullptr) {
      // The pointer to member picks which fault set receives the row.
      Faults().*c.knob = {c.row};
    } else {
      // Both readings of one row differ; the programmed notice wins because it is compared first.
      Faults().badRows = Faults().badErasedRows = {c.row};
    }
    box.ClearRequests();
    const FlashResult r = VerifyLogicFuses(box.commands, map, nullptr);
    EXPECT_EQ(MessageOf(r), c.message) << c.name;
    EXPECT_EQ(r.code, kLogicVerifyFailed) << c.name;
    // Nothing is read after the failing row, and the signature is neither
    // written nor read.
    EXPECT_EQ(Log().back(), "k" + std::to_string(c.row)) << c.name;
    EXPECT_EQ(box.Box().Ues(), kErasedUes) << c.name;
  }
}

TEST_F(LogicFixture, SignatureFailures) {
  struct Case {
    const char* name;
    zev5sim::DeviceFaults faults;
    bool signedBefore;  // a signature is there already, not erased
    const char* message;
    ResultCode code;
    std::vector<std::string> requests;  // the command letters that went out, retries included
  };
  zev5sim::DeviceFaults silentSign, silentRead, badUes;
  silentSign.silentCommands = {'n'};
  silentRead.silentCommands = {'m'};
  badUes.badUes = true;
  // The request lists include the retries. An unanswered signature write goes out three times and
  // stops before any read. An unanswered read goes out three times after one write.
  const Case cases[] = {
      {"writing it is not answered", silentSign, false, "Communication with ZEV failed!", kLogicProgramFailed,
       {"n", "n", "n"}},
      {"reading it back is not answered", silentRead, false, "Communication with ZEV failed!", kLogicVerifyFailed,
       {"n", "m", "m", "m"}},
      {"it reads back different", badUes, false, "Logic: UES verify failed!", kLogicVerifyFailed, {"n", "m"}},
      // Programming can only clear bits: another signature over an old one
      // reads back as neither.
      {"the old one was not erased", {}, true, "Logic: UES verify failed!", kLogicVerifyFailed, {"n", "m"}},
  };
  for (const Case& c : cases) {
    Faults() = {};
    // The erase at the start of each case gives a fresh, erased signature unless the case signs
    // one first.
    ASSERT_TRUE(EraseLogicFuses(box.commands).Passed());
    if (c.signedBefore) {
      ASSERT_TRUE(SignLogicFuses(box.commands, "K4702D8012").Passed());
    }
    Faults() = c.faults;
    box.ClearRequests();
    const FlashResult r = SignLogicFuses(box.commands, "K4702D8013");
    EXPECT_FALSE(r.Passed()) << c.name;
    EXPECT_EQ(MessageOf(r), c.message) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
    std::vector<std::string> letters;
    // Only the command letters are compared, since the argument byte depends on the signature
    // bits.
    for (const std::string& entry : Log()) letters.push_back(entry.substr(0, 1));
    EXPECT_EQ(letters, c.requests) << c.name;
  }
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
  // Only exactly ten characters ending in an upper-case 'C' pick ZVLOGIC1; eleven characters,
  // eight characters, a lower-case 'c' and the empty string all pick ZVLOGIC0.
  for (const Case& c : cases) EXPECT_EQ(LogicFileBaseName(c.serial), c.base) << c.serial;
  EXPECT_EQ(UesText(12), "K4702D8012");
  EXPECT_EQ(UesText(0), "K4702D8000");
}

}  // namespace
}  // namespace zev
