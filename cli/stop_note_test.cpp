/*
 * Checks that StopNote gives back the line PrepareStopNote last made, whole, that a shorter line
 * leaves nothing of a longer one behind, and that an overlong line is cut.
 */
#include "cli/stop_note.h"

#include <gtest/gtest.h>

#include <string>

namespace zev::cli {
namespace {

std::string Note() {
  size_t n = 0;
  const char* p = StopNote(n);
  return std::string(p, n);
}

TEST(StopNote, GivesTheLineLastPreparedWholeAndCutsOnlyWhatWouldNotFit) {
  PrepareStopNote("zevlink-cli: quit at once: the box was not changed\n");
  EXPECT_EQ(Note(), "zevlink-cli: quit at once: the box was not changed\n");
  PrepareStopNote("zevlink-cli: quit at once: firmware erased: run update again\n");
  EXPECT_EQ(Note(), "zevlink-cli: quit at once: firmware erased: run update again\n");
  PrepareStopNote("short\n");
  EXPECT_EQ(Note(), "short\n") << "nothing of a longer line before it is left behind";

  const std::string exact = std::string(kStopNoteSize - 1, 'x') + "\n";
  PrepareStopNote(exact);
  EXPECT_EQ(Note(), exact);
  PrepareStopNote(std::string(kStopNoteSize * 2, 'y') + "\n");
  // A line of 1025 bytes keeps only its first 512, the last replaced by the line end: 511 'y' then
  // '\n'.
  EXPECT_EQ(Note(), std::string(kStopNoteSize - 1, 'y') + "\n") << "cut, and still a line";
}

}  // namespace
}  // namespace zev::cli
