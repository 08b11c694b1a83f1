#include "firmware/flash_readback.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "files/replacement_file.h"
#include "files/text_file.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_update.h"
#include "firmware/s_record.h"
#include "text/ascii.h"

namespace zev {

namespace {

constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::string LineText(uint64_t lineNumber) { return "line " + std::to_string(lineNumber); }

// Counts the units of a step and tells the observer whenever one more is done.
class Progress {
 public:
  Progress(const FlashObserver& observer, uint64_t total) : m_observer(observer), m_total(total) {}
  void Add(uint64_t units) {
    m_done += units;
    if (m_observer.onProgress) m_observer.onProgress(m_done, m_total);
  }

 private:
  const FlashObserver& m_observer;
  uint64_t m_total;
  uint64_t m_done = 0;
};

void Begin(const FlashObserver& observer, FlashReport& report, FlashStep step) {
  report.step = step;
  if (observer.onStep) observer.onStep(step);
}

FlashReport& FileProblem(FlashReport& report, std::string problem) {
  report.result = kBadImageFile;
  report.step = FlashStep::kFile;
  report.fileProblem = std::move(problem);
  return report;
}

// Reads `length` bytes from `address` into `dest`, as few requests as the
// answer's size allows. On failure `failedAt` is the failing request's address.
ResultCode ReadBlocks(LoaderCommands& commands, uint32_t address, uint32_t length, uint8_t* dest,
                      Progress& progress, uint32_t& failedAt) {
  for (uint32_t offset = 0; offset < length;) {
    const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(kMaxReadLength, length - offset));
    const ResultCode result = commands.ReadMemory(address + offset, n, dest + offset);
    if (result != kOk) {
      failedAt = address + offset;
      return result;
    }
    offset += n;
    progress.Add(n);
  }
  return kOk;
}

// ------------------------------------------------------------ backup files

void AppendHexByte(std::string& out, unsigned value) {
  static const char kDigits[] = "0123456789ABCDEF";
  out += kDigits[(value >> 4) & 0xF];
  out += kDigits[value & 0xF];
}

// One S-record line with its checksum and line end.
void AppendRecord(std::string& out, char type, uint32_t address, int addressBytes, const uint8_t* data, size_t n) {
  const unsigned count = static_cast<unsigned>(addressBytes + n + 1);
  unsigned sum = count;
  out += 'S';
  out += type;
  AppendHexByte(out, count);
  for (int i = addressBytes - 1; i >= 0; --i) {
    const unsigned b = (address >> (8 * i)) & 0xFF;
    AppendHexByte(out, b);
    sum += b;
  }
  for (size_t i = 0; i < n; ++i) {
    AppendHexByte(out, data[i]);
    sum += data[i];
  }
  AppendHexByte(out, ~sum & 0xFF);
  out += '\n';
}

bool ErasedWord(const uint8_t* word) { return word[0] == 0xFF && word[1] == 0xFF && word[2] == 0xFF && word[3] == 0xFF; }

// The S3 records of one span's bytes, with the erased words at either end
// of each record left out.
void AppendSpanRecords(std::string& out, const FlashSpan& span, const std::vector<uint8_t>& bytes) {
  static_assert(kBackupRecordBytes % 4 == 0);
  for (uint32_t offset = 0; offset < span.length; offset += kBackupRecordBytes) {
    uint32_t first = offset;
    uint32_t end = std::min(offset + kBackupRecordBytes, span.length);
    while (first < end && ErasedWord(&bytes[first])) first += 4;
    while (end > first && ErasedWord(&bytes[end - 4])) end -= 4;
    if (first == end) continue;
    AppendRecord(out, '3', span.address + first, 4, &bytes[first], end - first);
  }
}

// ------------------------------------------------------------ restore files

// The bytes a backup file gives for each of kBackupSpans; bytes it does not
// give stay erased.
struct Picture {
  std::vector<uint8_t> bytes[std::size(kBackupSpans)];
  std::vector<bool> given[std::size(kBackupSpans)];

  Picture() {
    for (size_t i = 0; i < std::size(kBackupSpans); ++i) {
      bytes[i].assign(kBackupSpans[i].length, 0xFF);
      given[i].assign(kBackupSpans[i].length, false);
    }
  }
};

// The span [address, address + n) lies in wholly, or -1.
int SpanHolding(uint32_t address, uint32_t n) {
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) {
    if (address >= kBackupSpans[i].address && uint64_t{address} + n <= kBackupSpans[i].End()) return static_cast<int>(i);
  }
  return -1;
}

// DecodeSRecord checks the checksum of data records only; a backup file's
// other records must add up as well. `line` has passed DecodeSRecord, so its
// length fits its count.
bool ChecksumAddsUp(const std::string& line) {
  unsigned sum = 0;
  for (size_t i = 2; i + 1 < line.size(); i += 2) {
    const int v = HexPairValue(AsciiUpper(line[i]), AsciiUpper(line[i + 1]));
    if (v < 0) return false;
    sum += static_cast<unsigned>(v);
  }
  return (sum & 0xFF) == 0xFF;
}

bool LoadBackup(const std::string& path, Picture& picture, std::string& problem) {
  TextFile file;
  if (!file.Open(path)) {
    problem = "cannot open " + path;
    return false;
  }
  std::string line;
  SRecord record;
  bool ended = false;
  for (uint64_t lineNumber = 1;; ++lineNumber) {
    const TextFile::Read r = file.ReadLine(line, kSRecordLineLimit);
    if (r == TextFile::Read::kEnd) break;
    const std::string where = path + ": " + LineText(lineNumber);
    if (r == TextFile::Read::kError) {
      problem = "cannot read " + path;
      return false;
    }
    if (ended) {
      problem = where + " follows the end record";
      return false;
    }
    const int n = line.empty() || AsciiUpper(line[0]) != 'S' ? kBadSRecord : DecodeSRecord(line, record);
    if (n < 0) {
      problem = where + " is not a well-formed S-record";
      return false;
    }
    const char type = line[1];
    switch (type) {
      case '1':
      case '2':
      case '3': {
        if (n == 0) continue;  // gives nothing, wherever it points
        const int span = SpanHolding(record.address, static_cast<uint32_t>(n));
        if (span < 0) {
          problem = where + ": " + Hex32(record.address) + " (" + std::to_string(n) +
                    " bytes) lies outside the sectors a backup covers";
          return false;
        }
        const uint32_t offset = record.address - kBackupSpans[span].address;
        for (int i = 0; i < n; ++i) {
          if (picture.given[span][offset + i]) {
            problem = where + ": " + Hex32(record.address + static_cast<uint32_t>(i)) + " was given before";
            return false;
          }
          picture.given[span][offset + i] = true;
          picture.bytes[span][offset + i] = record.data[static_cast<size_t>(i)];
        }
        continue;
      }
      case '0':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        if (!ChecksumAddsUp(line)) {
          problem = where + " is not a well-formed S-record";
          return false;
        }
        if (type == '0' && lineNumber != 1) {
          problem = where + ": a header record (S0) belongs on the first line";
          return false;
        }
        ended = type >= '7';
        continue;
      default:
        problem = where + ": S" + std::string(1, type) + " is not a record of a backup file";
        return false;
    }
  }
  if (!ended) {
    problem = path + " ends without an end record (S7, S8 or S9): it may be cut off";
    return false;
  }
  return true;
}

struct ProgramBlock {
  uint32_t address;
  const uint8_t* data;
  uint16_t length;
};

}  // namespace

FlashReport VerifyFirmwareImage(LoaderCommands& commands, const std::string& imagePath, const FlashObserver& observer) {
  FlashReport report;
  Begin(observer, report, FlashStep::kFile);
  FirmwareImage image;
  ImageProblem problem;
  if (!LoadFirmwareImage(imagePath, image, problem)) return FileProblem(report, problem.Text());
  const std::vector<ImageRun> runs = image.Runs();

  uint64_t total = 0;
  for (const ImageRun& run : runs) total += run.bytes.size();
  Begin(observer, report, FlashStep::kRead);
  Progress progress(observer, total);
  std::vector<uint8_t> found(kMaxReadLength);
  for (const ImageRun& run : runs) {
    for (size_t offset = 0; offset < run.bytes.size(); offset += kMaxReadLength) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kMaxReadLength, run.bytes.size() - offset));
      const uint32_t address = run.address + static_cast<uint32_t>(offset);
      report.result = ReadBlocks(commands, address, n, found.data(), progress, report.address);
      if (report.result != kOk) return report;
      for (uint32_t i = 0; i < n; ++i) {
        if (found[i] != run.bytes[offset + i]) {
          report.result = kReadBackDiffers;
          report.step = FlashStep::kCompare;
          report.address = address + i;
          report.difference = FlashDifference{address + i, run.bytes[offset + i], found[i]};
          return report;
        }
      }
      report.bytes += n;
    }
  }
  return report;
}

FlashReport BackupFlash(LoaderCommands& commands, const std::string& path, const FlashObserver& observer) {
  FlashReport report;
  // The file is made first: a name that cannot be written is told at once,
  // not after minutes of reading.
  Begin(observer, report, FlashStep::kFile);
  ReplacementFile out;
  if (!out.Open(path)) {
    FileProblem(report, out.Error());
    report.step = FlashStep::kWrite;
    return report;
  }

  uint64_t total = 0;
  for (const FlashSpan& span : kBackupSpans) total += span.length;
  Begin(observer, report, FlashStep::kRead);
  Progress progress(observer, total);
  std::vector<uint8_t> bytes[std::size(kBackupSpans)];
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) {
    const FlashSpan& span = kBackupSpans[i];
    bytes[i].assign(span.length, 0xFF);
    report.result = ReadBlocks(commands, span.address, span.length, bytes[i].data(), progress, report.address);
    if (report.result != kOk) return report;  // `out` removes its temporary file
  }

  Begin(observer, report, FlashStep::kWrite);
  std::string text;
  const std::string header = "zevlink backup";
  AppendRecord(text, '0', 0, 2, reinterpret_cast<const uint8_t*>(header.data()), header.size());
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) AppendSpanRecords(text, kBackupSpans[i], bytes[i]);
  AppendRecord(text, '7', 0, 4, nullptr, 0);
  if (!out.Write(text.data(), text.size()) || !out.Commit()) {
    FileProblem(report, out.Error());
    report.step = FlashStep::kWrite;
    return report;
  }
  report.bytes = total;
  return report;
}

FlashReport RestoreFlash(LoaderCommands& commands, const std::string& path, const FlashObserver& observer) {
  FlashReport report;
  Begin(observer, report, FlashStep::kFile);
  Picture picture;
  std::string problem;
  if (!LoadBackup(path, picture, problem)) return FileProblem(report, problem);

  // The marker's bytes are held back for the end.
  uint8_t marker[sizeof kValidMarker];
  const int markerSpan = SpanHolding(kValidMarkerAddress, sizeof marker);
  static_assert(kValidMarkerAddress % 4 == 0 && kValidMarkerAddress == kBackupSpans[1].address);
  uint8_t* markerBytes = &picture.bytes[markerSpan][kValidMarkerAddress - kBackupSpans[markerSpan].address];
  std::copy_n(markerBytes, sizeof marker, marker);
  std::fill_n(markerBytes, sizeof marker, uint8_t{0xFF});
  const bool markerGiven = !ErasedWord(marker);

  // Erased flash needs no programming for the bytes that are to read 0xFF:
  // each block runs from the first word to the last word with a bit to clear.
  std::vector<ProgramBlock> blocks;
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) {
    const FlashSpan& span = kBackupSpans[i];
    const std::vector<uint8_t>& b = picture.bytes[i];
    for (uint32_t offset = 0; offset < span.length; offset += kProgramBlockBytes) {
      uint32_t first = offset;
      uint32_t end = std::min(offset + kProgramBlockBytes, span.length);
      while (first < end && ErasedWord(&b[first])) first += 4;
      while (end > first && ErasedWord(&b[end - 4])) end -= 4;
      if (first < end) blocks.push_back({span.address + first, &b[first], static_cast<uint16_t>(end - first)});
    }
  }

  Begin(observer, report, FlashStep::kErase);
  Progress erased(observer, std::size(kRestoreSectors));
  for (const uint32_t sector : kRestoreSectors) {
    report.result = commands.EraseSector(sector);
    if (report.result != kOk) {
      report.address = sector;
      return report;
    }
    erased.Add(1);
  }

  Begin(observer, report, FlashStep::kProgram);
  Progress programmed(observer, blocks.size());
  for (const ProgramBlock& block : blocks) {
    report.result = commands.ProgramMemory(block.address, block.length, block.data);
    if (report.result != kOk) {
      report.address = block.address;
      return report;
    }
    report.bytes += block.length;
    programmed.Add(1);
  }

  if (markerGiven) {
    Begin(observer, report, FlashStep::kMarker);
    report.result = commands.ProgramMemory(kValidMarkerAddress, sizeof marker, marker);
    if (report.result != kOk) {
      report.address = kValidMarkerAddress;
      return report;
    }
    report.bytes += sizeof marker;
  }
  return report;
}

}  // namespace zev
