#pragma once
// The logic device's fuse map as read from a JEDEC file: everything up to the
// line "*L00000" is skipped, then 134 rows of 240 fuse characters are taken,
// four reads of at most 80 characters per row. Where the file gives a fuse
// checksum or a transmission checksum, the map is taken only when they agree
// with it (logic/jedec_checksums.h).

#include <array>
#include <cstddef>
#include <string>

#include "link/result_codes.h"
#include "loader/box_events.h"
#include "loader/logic_device.h"

namespace zev {

// One file row fills one device row.
constexpr size_t kFusesPerRow = kLogicRowFuses;
// One read of a fuse file line: at most 80 characters plus the terminating zero.
constexpr size_t kJedecLineLimit = 81;

// Row i is device row i; after a good read each holds exactly 240 characters,
// each '0' or '1', in file order (they go to the device as characters).
struct FuseMap {
  std::array<std::string, kFuseRows> rows;
  void Reset() {
    for (auto& row : rows) row.clear();
  }
};

struct FuseMapReadResult {
  bool ok = false;
  // What a front end shows on failure.
  NoticeKind notice = NoticeKind::kJedecCannotOpen;
  // kLogicFileUnreadable or kLogicFileMalformed on failure.
  ResultCode code = kOk;
  // True once the marker line was found: the dialog holds its wait cursor
  // from there to the return, and across the message box of a bad row.
  bool markerFound = false;
  // SHA-256 of the file as it was read, once it was read whole and taken.
  std::string sha256;
  // For kJedecChecksum: which checksum, the value the file gives and the
  // one its content has ("fuse checksum: expected 6A2F (the file's C
  // field), found 6A30 (from its fuses)").
  std::string detail;
};

// Resets `map` to 134 empty rows, then reads the file. On failure the map
// holds what was collected so far and must not be used. A read error other
// than the end of the file is reported like a file that cannot be opened.
// The file is closed on every path. A file whose rows were taken is read to
// its end for the checksums, which it need not have.
FuseMapReadResult ReadFuseMapFile(const std::string& path, FuseMap& map);

// The 120-character signature bit string: the 8 bits (most significant
// first, as '0'/'1') of each of the text's first 15 characters, with 0 for
// positions past the end of the text.
std::string UesBits(const std::string& text);

}  // namespace zev
