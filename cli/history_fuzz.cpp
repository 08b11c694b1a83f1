// libFuzzer target: a record file's text through BoxHistory, as history
// reads it.
//
// Checked beyond "no crash": every line of the file is a run listed, a line
// skipped, or neither (blank, another box's); and nothing listed holds a
// control character that a terminal would act on.

#include <algorithm>
#include <string>

#include "cli/history.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The box the seeds' records are of, so that runs are listed too.
  const zev::cli::HistoryListing listing = zev::cli::BoxHistory("10000001", text);
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  ZEV_FUZZ_CHECK(listing.skipped >= 0);
  ZEV_FUZZ_CHECK(listing.lines.size() + static_cast<size_t>(listing.skipped) <= lines);
  for (const std::string& line : listing.lines) {
    for (const char c : line) {
      const auto byte = static_cast<unsigned char>(c);
      ZEV_FUZZ_CHECK(byte >= 0x20 && byte != 0x7F);
    }
  }
  return 0;
}
