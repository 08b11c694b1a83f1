#include "cli/box_lines.h"

#include <gtest/gtest.h>

#include "resources/resource_ids.h"

namespace zev::cli {
namespace {

TEST(BoxLines, CaptionsAreTheWindowsOwnBesideEachValue) {
  // Each value is paired with the caption on its row, not with the column
  // heading above it or the value label of another row.
  EXPECT_EQ(WindowLabelOf(res::kLoaderLabel), "Loader");
  EXPECT_EQ(WindowLabelOf(res::kCurrentFirmwareLabel), "Firmware");
  EXPECT_EQ(WindowLabelOf(res::kCurrentLogicLabel), "Logic");
  EXPECT_EQ(WindowLabelOf(res::kSerialNumberLabel), "SN:");
  EXPECT_EQ(WindowLabelOf(res::kMacLabel), "MAC:");
  // The newest-version column has the current one to its left, which is no caption.
  EXPECT_EQ(WindowLabelOf(res::kNewestFirmwareLabel), "");
  EXPECT_EQ(WindowLabelOf(12345), "");
}

TEST(BoxLines, VersionsAsTheLabelsShowThemAndTextsAsTheyStand) {
  BoxIdentity box{5, 102, 3, "12345678", "02E5A7123456"};
  EXPECT_EQ(BoxLines(box), (std::vector<std::string>{"Loader    0.05", "Firmware  1.02", "Logic     0.03",
                                                      "SN:       12345678", "MAC:      02E5A7123456"}));
  // Nothing read yet, or a version the labels cannot show.
  BoxIdentity none{0, 256, 0xFFFF, "", ""};
  EXPECT_EQ(BoxLines(none), (std::vector<std::string>{"Loader    unknown", "Firmware  unknown", "Logic     unknown",
                                                       "SN:", "MAC:"}));
}

}  // namespace
}  // namespace zev::cli
