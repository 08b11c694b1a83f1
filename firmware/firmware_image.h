#pragma once
// A firmware image as the tool uses it: read from its file once, every line
// decoded and checked, then kept in memory. The update, the read-back
// comparison and the verify command all work from this one copy, so a file
// that changes on disk while the box is being erased or programmed cannot
// change what is written, and a broken image is explained the same way
// wherever it is met.

#include <cstdint>
#include <string>
#include <vector>

namespace zev {

// One line of the image: a data record (n > 0) or a line with nothing to
// program (n == 0), with the file position after it for the progress.
struct ImageLine {
  uint64_t position = 0;  // bytes of the file consumed after this line
  uint32_t address = 0;
  std::vector<uint8_t> data;  // the record's data bytes, without fill
};

// Contiguous bytes the image leaves in flash (data with the 0xFF fill an
// update adds to each record, and the valid marker), in address order.
struct ImageRun {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
  uint64_t End() const { return uint64_t{address} + bytes.size(); }
};

struct FirmwareImage {
  std::string path;
  std::vector<ImageLine> lines;
  // Bytes read from the file: the size the progress is measured against.
  uint64_t size = 0;
  // SHA-256 of those bytes: the record names what was programmed or
  // compared by it.
  std::string sha256;

  // What the image leaves in flash once it is programmed and marked valid.
  // Where records overlap, flash keeps the bits both leave, since
  // programming only clears bits.
  std::vector<ImageRun> Runs() const;
};

// Records go to the box filled with 0xFF up to a multiple of four bytes.
constexpr uint32_t PaddedRecordLength(uint32_t n) { return (n + 3u) & ~3u; }

// True when a data record of `length` bytes (after the fill) at `address`
// lies wholly in the sectors an update erases (kFirmwareSectors up to
// kFirmwareSectorsEnd) and clear of the valid marker, which only the update
// itself may write, last.
bool RecordFitsFirmwareSectors(uint32_t address, uint32_t length);

// Why an image was refused: the file, the line (0 when the problem is not
// one line's) and the reason, in words.
struct ImageProblem {
  std::string path;
  uint64_t line = 0;
  std::string reason;
  // "PATH: line N: REASON", or "PATH: REASON".
  std::string Text() const;
};

// Why `line` (as TextFile read it, '\n' included when it ended within the
// limit), which DecodeSRecord refused, is no S-record: in words a
// technician can act on, alike for every file of S-records the tool reads.
std::string BadSRecordReason(const std::string& line);
// The reasons for a file of S-records that cannot be opened or read, with
// the system's own words: "cannot be opened (Permission denied)".
std::string CannotOpenReason(const std::string& systemText);
std::string CannotReadReason(const std::string& systemText);

// Reads and checks the image at `path`: every line an acceptable S-record,
// every data record inside the firmware sectors and clear of the valid
// marker, at least one data byte. False with `problem` set (and `image`
// untouched) when the file cannot be opened or read or is refused.
bool LoadFirmwareImage(const std::string& path, FirmwareImage& image, ImageProblem& problem);

}  // namespace zev
