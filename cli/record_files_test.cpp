/*
 * Checks the text a quit writes about records it could not deliver: UnwrittenRecordText's tail for
 * one run, and StationStopNote's full line for a station. That line is a fixed warning about the
 * boxes, followed by the unwritten-record tail when any box is at work and a copy is owed, and it
 * must fit in kStopNoteSize.
 */
#include "cli/record_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/station.h"
#include "cli/stop_note.h"

namespace zev::cli {
namespace {

// The tail of the line a second Ctrl-C writes: every copy still owed is
// named, and nothing is claimed lost when nothing was asked for.
TEST(RecordFiles, AQuitNamesEveryCopyOfTheRecordStillOwed) {
  struct Case {
    std::vector<std::string> files;
    bool standardOutput;
    std::string whose;
    size_t records;
    std::string text;
  };
  const Case cases[] = {
      {{}, false, "", 1, ""},
      {{"run.json"}, false, "", 1, "the JSON record was not written to run.json"},
      {{"run.json", "runs.jsonl"}, true, "", 1,
       "the JSON record was not written to run.json or runs.jsonl, and standard output got none"},
      {{}, true, "", 1, "standard output got no JSON record"},
      {{"runs.jsonl"}, false, " of the boxes on A and B", 2,
       "the JSON records of the boxes on A and B were not written to runs.jsonl"},
  };
  // For example, two files with standard output give "run.json or runs.jsonl" followed by ", and
  // standard output got none".
  for (const Case& c : cases) EXPECT_EQ(UnwrittenRecordText(c.files, c.standardOutput, c.whose, c.records), c.text);
}

TEST(RecordFiles, AStationsQuitNamesTheBoxesWhoseRecordsAreOwed) {
  const std::string state =
      "zevlink-cli: quit at once: the boxes still at work may be left part-way: run the commands again on every box "
      "that did not pass";
  // A port at work, but no file and no standard output asked for, so the note has no tail.
  EXPECT_EQ(StationStopNote({"/dev/ttyUSB0"}, {}, false), state + "\n") << "no records asked for";
  // Files and standard output are asked for, but no box is at work, so nothing is owed.
  EXPECT_EQ(StationStopNote({}, {"runs.jsonl"}, true), state + "\n") << "none owed";
  EXPECT_EQ(StationStopNote({"/dev/ttyUSB0"}, {"runs.jsonl"}, false),
            state + "; the JSON record of the box on /dev/ttyUSB0 was not written to runs.jsonl\n");
  EXPECT_EQ(StationStopNote({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"}, {"runs.jsonl"}, true),
            state + "; the JSON records of the boxes on /dev/ttyUSB0, /dev/ttyUSB1 and /dev/ttyUSB2 were not written "
                    "to runs.jsonl, and standard output got none\n");
  // A list the note has no room for would lose ports without a word.
  std::vector<std::string> ports;
  // Forty long port names would overflow the note, so it gives a count of boxes instead, and the
  // size check holds it to kStopNoteSize.
  for (int i = 0; i < 40; ++i) ports.push_back("/dev/serial/by-id/usb-FTDI_adapter_" + std::to_string(i));
  const std::string many = StationStopNote(ports, {"runs.jsonl"}, false);
  EXPECT_EQ(many, state + "; the JSON records of 40 boxes still at work were not written to runs.jsonl\n");
  EXPECT_LE(many.size(), kStopNoteSize);
}

}  // namespace
}  // namespace zev::cli
