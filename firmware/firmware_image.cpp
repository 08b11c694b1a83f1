/*
 * Reads a firmware S-record file into memory line by line. It refuses the file, naming the path, a
 * line and a reason, when a line does not decode, a padded data record falls outside the firmware
 * sectors or onto the valid marker, or no data record is found. The reason texts are shared
 * helpers for any S-record file. FirmwareImage::Runs turns the kept lines into the contiguous
 * bytes flash will hold, adding fill and the marker.
 */
#include "firmware/firmware_image.h"

#include <algorithm>
#include <cstdio>

#include "files/text_file.h"
#include "firmware/flash_layout.h"
#include "firmware/s_record.h"

namespace zev {

namespace {

// 64 << 20 is 67108864 bytes (64 MiB).
constexpr uint64_t kMaxImageFileBytes = uint64_t{64} << 20;

// At least eight upper-case digits, so 0x1000 becomes "0x00001000". The 24-byte buffer holds even
// a full 64-bit value (2 + 16 digits and the NUL).
std::string Hex32(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

bool RecordFitsFirmwareSectors(uint32_t address, uint32_t length) {
  // Kept in 64 bits so address + length cannot wrap. In 32 bits, 0xFFFFFFFC + 8 would give 4 and
  // pass the bounds.
  const uint64_t start = address;
  const uint64_t end = start + length;
  const uint64_t markerEnd = uint64_t{kValidMarkerAddress} + sizeof kValidMarker;
  if (start < kFirmwareSectors[0] || end > kFirmwareSectorsEnd) return false;
  // The ranges are half-open: the record must end at or before the marker's first byte, or start
  // at or after its end.
  return end <= kValidMarkerAddress || start >= markerEnd;
}

std::string BadSRecordReason(const std::string& line) {
  // A line holding only '\n' counts as empty.
  if (line.empty() || line == "\n") return "is empty, not an S-record";
  if (line.back() != '\n') {
    // With no line end, reading stopped either at the limit or at the end of the file. A length
    // that leaves no room for '\n' under kSRecordLineLimit is taken to be the limit.
    return line.size() + 1 >= kSRecordLineLimit ? "is longer than an S-record line may be"
                                                : "is not an S-record (it has no line end)";
  }
  return "is not an acceptable S-record (its length, digits or checksum are wrong)";
}

std::string CannotOpenReason(const std::string& systemText) {
  return systemText.empty() ? "cannot be opened" : "cannot be opened (" + systemText + ")";
}

std::string CannotReadReason(const std::string& systemText) {
  return systemText.empty() ? "cannot be read" : "cannot be read (" + systemText + ")";
}

std::string ImageProblem::Text() const {
  if (line == 0) return path + ": " + reason;
  return path + ": line " + std::to_string(line) + ": " + reason;
}

bool LoadFirmwareImage(const std::string& path, FirmwareImage& image, ImageProblem& problem) {
  // Reset first, so every refusal below names the file and leftovers from an earlier call never
  // show.
  problem = ImageProblem{path, 0, {}};
  auto refuse = [&](uint64_t line, std::string reason) {
    problem.line = line;
    problem.reason = std::move(reason);
    return false;
  };
  if (path.empty()) return refuse(0, "no such firmware image");
  TextFile file;
  if (!file.Open(path)) return refuse(0, CannotOpenReason(file.Error()));
  // The image is held in memory. Three sectors take well under a megabyte
  // of data, some ten of S-records; a file far beyond that is not an image.
  if (file.Size() > kMaxImageFileBytes) return refuse(0, "is larger than any firmware image can be");

  FirmwareImage loaded;
  loaded.path = path;
  std::string text;
  SRecord record;
  bool anyData = false;
  for (uint64_t lineNumber = 1;; ++lineNumber) {
    const TextFile::Read r = file.ReadLine(text, kSRecordLineLimit);
    if (r == TextFile::Read::kEnd) break;
    if (r == TextFile::Read::kError) return refuse(lineNumber, CannotReadReason(file.Error()));
    const int n = DecodeSRecord(text, record);
    if (n < 0) return refuse(lineNumber, BadSRecordReason(text));
    ImageLine line;
    // The position after this line is what the progress reports once the line is programmed.
    line.position = file.Position();
    if (n > 0) {
      // The bounds check uses the length after fill: 5 data bytes become 8, and those 3 fill bytes
      // must also lie inside the sectors.
      const uint32_t padded = PaddedRecordLength(static_cast<uint32_t>(n));
      if (!RecordFitsFirmwareSectors(record.address, padded)) {
        const uint64_t end = uint64_t{record.address} + padded;
        // The end is printed as end - 1, so the range is inclusive.
        return refuse(lineNumber, "writes " + Hex32(record.address) + ".." + Hex32(end - 1) +
                                      ", outside the firmware sectors " + Hex32(kFirmwareSectors[0]) + ".." +
                                      Hex32(kFirmwareSectorsEnd - 1) + " or over the valid marker");
      }
      line.address = record.address;
      line.data.assign(record.data.begin(), record.data.begin() + n);
      anyData = true;
    }
    // Lines without data are kept too, so their file positions still drive the progress.
    loaded.lines.push_back(std::move(line));
  }
  // Programming only the valid marker would mark empty flash as firmware.
  if (!anyData) return refuse(0, "holds no data records");
  // The position after the last line is the number of bytes read, used as the total for the
  // progress.
  loaded.size = file.Position();
  loaded.sha256 = file.ContentSha256();
  // `image` is assigned only here, so a refused file leaves the caller's image as it was.
  image = std::move(loaded);
  return true;
}

std::vector<ImageRun> FirmwareImage::Runs() const {
  std::vector<ImageRun> records;
  for (const ImageLine& line : lines) {
    if (line.data.empty()) continue;
    ImageRun run{line.address, std::vector<uint8_t>(PaddedRecordLength(static_cast<uint32_t>(line.data.size())), 0xFF)};
    std::copy(line.data.begin(), line.data.end(), run.bytes.begin());
    records.push_back(std::move(run));
  }
  // The marker joins the records so that the runs show what flash holds once the image is marked
  // valid.
  records.push_back({kValidMarkerAddress, std::vector<uint8_t>(std::begin(kValidMarker), std::end(kValidMarker))});
  // Records at the same address keep their file order.
  std::stable_sort(records.begin(), records.end(),
                   [](const ImageRun& a, const ImageRun& b) { return a.address < b.address; });
  std::vector<ImageRun> runs;
  for (ImageRun& r : records) {
    // A record that starts exactly at End() joins the run. A run ending at 0x108 takes a record at
    // 0x108 but not one at 0x109.
    if (runs.empty() || r.address > runs.back().End()) {
      runs.push_back(std::move(r));
      continue;
    }
    // Starts inside the run or right behind it: the run grows to cover it.
    ImageRun& last = runs.back();
    const size_t offset = r.address - last.address;
    // Growing the run fills the new bytes with 0xFF, which the AND below leaves to the record's
    // bytes.
    if (last.bytes.size() < offset + r.bytes.size()) last.bytes.resize(offset + r.bytes.size(), 0xFF);
    // ANDing keeps only the bits both records leave set: 0xF0 & 0x3C gives 0x30.
    for (size_t i = 0; i < r.bytes.size(); ++i) last.bytes[offset + i] &= r.bytes[i];
  }
  return runs;
}

}  // namespace zev
