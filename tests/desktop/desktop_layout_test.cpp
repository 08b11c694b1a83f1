// The desktop window's arithmetic and journal, checked without a display.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "gui/fltk/desktop_journal_fltk.h"
#include "gui/fltk/desktop_layout_fltk.h"
#include "gui/framework/framework_defs.h"
#include "resources/dialog_template.h"
#include "resources/resource_ids.h"
#include "tests/support/files.h"

namespace zev::desktop {
namespace {

TEST(DialogUnits, ConvertWithQuartersAndEighthsRoundingToNearest) {
  const DialogUnits u{7, 14};
  struct Case {
    int units, x, y;
  } cases[] = {
      {0, 0, 0},       {1, 2, 2},  // 1.75 -> 2 and 1.75 -> 2
      {2, 4, 4},                   // 3.5 rounds up
      {219, 383, 383},             // the main dialog width: 383.25
      {301, 527, 527},             // and its height: 526.75
      {-5, -9, -9},                // symmetric below zero
  };
  for (const Case& c : cases) {
    EXPECT_EQ(u.X(c.units), c.x) << c.units;
    EXPECT_EQ(u.Y(c.units), c.y) << c.units;
  }
}

TEST(DialogUnits, AverageWidthFromTheLettersOfTheFont) {
  // (w / 26 + 1) / 2: the average of the 52 letters, rounded.
  EXPECT_EQ(DialogUnitsFromFont(312, 13).baseX, 6);  // exactly 6.0
  EXPECT_EQ(DialogUnitsFromFont(338, 13).baseX, 7);  // 6.5 rounds up
  EXPECT_EQ(DialogUnitsFromFont(336, 13).baseX, 6);  // 6.46 rounds down
  EXPECT_EQ(DialogUnitsFromFont(312, 13).baseY, 13);
  // A font that measures nothing still gives a usable unit.
  EXPECT_EQ(DialogUnitsFromFont(0, 0).baseX, 1);
  EXPECT_EQ(DialogUnitsFromFont(0, 0).baseY, 1);
}

TEST(ControlPixels, NeighboursThatTouchInUnitsTouchInPixels) {
  const DialogUnits u{7, 14};
  // Cancel (10..60) and Ok (70..120) keep their 10-unit gap; a control
  // ending where the next begins leaves no pixel gap or overlap.
  res::ControlTemplate left{1, res::ControlKind::kButton, "", {10, 260, 25, 14}, res::kPushButton, {}};
  res::ControlTemplate right{2, res::ControlKind::kButton, "", {35, 260, 25, 14}, res::kPushButton, {}};
  PixelRect a = ControlPixels(u, left), b = ControlPixels(u, right);
  EXPECT_EQ(a.x + a.w, b.x);
  EXPECT_EQ(a.y, u.Y(260));
  EXPECT_EQ(a.h, u.Y(274) - u.Y(260));
}

TEST(ControlPixels, DropDownListIsAsHighAsItsClosedControl) {
  const DialogUnits u{6, 13};
  const res::DialogTemplate* t = res::FindDialogTemplate(res::kMainDialog);
  ASSERT_NE(t, nullptr);
  const res::ControlTemplate* port = t->FindControl(res::kPortList);
  const res::ControlTemplate* speed = t->FindControl(res::kSpeedList);
  ASSERT_NE(port, nullptr);
  ASSERT_NE(speed, nullptr);
  PixelRect p = ControlPixels(u, *port), s = ControlPixels(u, *speed);
  // The template's heights (49, 63) include the opened list; closed, the
  // port list must not cover the speed list below it.
  EXPECT_LT(p.y + p.h, s.y);
  EXPECT_EQ(p.h, u.Y(30 + 12) - u.Y(30));
  // An edit keeps its template height.
  const res::ControlTemplate* ip = t->FindControl(res::kIpAddressEdit);
  ASSERT_NE(ip, nullptr);
  EXPECT_EQ(ControlPixels(u, *ip).h, u.Y(178) - u.Y(165));
}

TEST(CentreIn, CentresAndKeepsTheTopLeftCornerOnTheArea) {
  PixelRect r = CentreIn(100, 50, {0, 0, 1000, 500});
  EXPECT_EQ(r.x, 450);
  EXPECT_EQ(r.y, 225);
  // Larger than the area: the caption must stay reachable.
  r = CentreIn(800, 900, {10, 20, 640, 480});
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.y, 20);
}

TEST(PopupEntries, SeparatorsBecomeDividersBetweenItemsOnly) {
  std::vector<MenuItemRecord> items = {
      {MF_SEPARATOR, 0, ""},
      {MF_STRING, 0x10, "&About zevlink Setup..."},
      {MF_SEPARATOR, 0, ""},
      {MF_SEPARATOR, 0, ""},
      {MF_STRING, 0x20, "Other"},
      {MF_SEPARATOR, 0, ""},
  };
  std::vector<PopupEntry> e = PopupEntries(items);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].label, "&About zevlink Setup...");
  EXPECT_EQ(e[0].commandId, 0x10u);
  EXPECT_TRUE(e[0].dividerAfter);
  EXPECT_EQ(e[1].commandId, 0x20u);
  EXPECT_FALSE(e[1].dividerAfter);
  EXPECT_TRUE(PopupEntries({{MF_SEPARATOR, 0, ""}}).empty());
}

TEST(HelpKeyCommand, ChoosesTheFirstItemTheApplicationAdded) {
  unsigned command = 0;
  EXPECT_FALSE(HelpKeyCommand({}, command));
  EXPECT_FALSE(HelpKeyCommand({{MF_SEPARATOR, 0x99, ""}}, command));
  EXPECT_TRUE(HelpKeyCommand({{MF_SEPARATOR, 0, ""}, {MF_STRING, 0x10, "&About zevlink Setup..."},
                              {MF_STRING, 0x30, "Later"}},
                             command));
  EXPECT_EQ(command, 0x10u);
}

TEST(MessageBoxes, IconAndTheAnswerOfEscapeFollowTheType) {
  struct Case {
    unsigned type;
    BoxIcon icon;
    int escape;
  } cases[] = {
      {MB_OK, BoxIcon::kNone, IDOK},
      {MB_ICONEXCLAMATION, BoxIcon::kExclamation, IDOK},
      {MB_YESNO | MB_ICONQUESTION, BoxIcon::kQuestion, 0},  // must be answered
      {MB_OKCANCEL | MB_ICONHAND, BoxIcon::kStop, IDCANCEL},
      {MB_YESNOCANCEL | MB_ICONASTERISK, BoxIcon::kInformation, IDCANCEL},
      {MB_RETRYCANCEL, BoxIcon::kNone, IDCANCEL},
      {MB_ABORTRETRYIGNORE, BoxIcon::kNone, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageBoxIcon(c.type), c.icon) << std::hex << c.type;
    EXPECT_EQ(MessageBoxEscapeAnswer(c.type), c.escape) << std::hex << c.type;
  }
  EXPECT_EQ(MessageBoxButtonLabel(IDYES), "&Yes");
  EXPECT_EQ(MessageBoxButtonLabel(IDNO), "&No");
  EXPECT_EQ(MessageBoxButtonLabel(IDOK), "OK");
}

TEST(ByteOffsetOfCharacter, CountsUtf8SequencesOnce) {
  const std::string text = "a\xC3\xA9" "b\xE2\x82\xAC";  // a, e-acute, b, euro sign
  struct Case {
    int character, offset;
  } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 7}, {99, 7}};
  for (const Case& c : cases) EXPECT_EQ(ByteOffsetOfCharacter(text, c.character), c.offset) << c.character;
  // A stray continuation byte is a character of its own.
  EXPECT_EQ(ByteOffsetOfCharacter("\x80x", 1), 1);
}

class JournalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zevlink-journal-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    path = name;
  }
  void TearDown() override { std::remove(path.c_str()); }
  std::string Contents() const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string path;
};

TEST_F(JournalFile, OneLinePerEventWhateverTheTextHolds) {
  Journal j;
  ASSERT_TRUE(j.Open(path));
  j.Write({"text", "104", "111", "two\nlines\tand a \\ and \r"});
  j.Write({"text", "104", "111", ""});
  // Each line is on disk at once, before the journal is closed.
  EXPECT_EQ(Contents(), "text\t104\t111\ttwo\\nlines\\tand a \\\\ and \\r\ntext\t104\t111\t\n");
}

TEST_F(JournalFile, OffUnlessNamedAndSilentWhenOff) {
  ASSERT_EQ(unsetenv("ZEVLINK_JOURNAL"), 0);
  Journal off;
  off.OpenFromEnvironment();
  EXPECT_FALSE(off.IsOpen());
  off.Write({"text", "x"});  // nothing to write to, and no crash

  ASSERT_EQ(setenv("ZEVLINK_JOURNAL", path.c_str(), 1), 0);
  Journal on;
  on.OpenFromEnvironment();
  EXPECT_TRUE(on.IsOpen());
  on.Write({"cursor", "1"});
  EXPECT_EQ(Contents(), "cursor\t1\n");
  ASSERT_EQ(unsetenv("ZEVLINK_JOURNAL"), 0);

  Journal bad;
  EXPECT_FALSE(bad.Open("/nonexistent-dir/journal"));
  EXPECT_FALSE(bad.IsOpen());
}

TEST_F(JournalFile, APipeNobodyReadsIsRefusedAtOnce) {
  const std::string fifo = path + ".fifo";
  ASSERT_TRUE(zev::testing::MakeFifo(fifo));
  Journal j;
  bool opened = true;
  ASSERT_TRUE(zev::testing::ReturnsInTime([&] { opened = j.Open(fifo); }, fifo));
  EXPECT_FALSE(opened);
  EXPECT_FALSE(j.IsOpen());
}

}  // namespace
}  // namespace zev::desktop
