#include "firmware/flash_readback.h"

#include <algorithm>
#include <vector>

#include "files/replacement_file.h"
#include "files/sha256.h"
#include "firmware/firmware_image.h"
#include "firmware/firmware_update.h"

namespace zev {

namespace {


// Counts the units of a step and tells the observer whenever one more is done.
class FlashProgress {
 public:
  FlashProgress(const FlashObserver& observer, uint64_t total) : m_observer(observer), m_total(total) {}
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
                      FlashProgress& progress, uint32_t& failedAt) {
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

bool ErasedWord(const uint8_t* word) { return word[0] == 0xFF && word[1] == 0xFF && word[2] == 0xFF && word[3] == 0xFF; }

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
  report.imageSha256 = image.sha256;
  const std::vector<ImageRun> runs = image.Runs();

  uint64_t total = 0;
  for (const ImageRun& run : runs) total += run.bytes.size();
  Begin(observer, report, FlashStep::kRead);
  FlashProgress progress(observer, total);
  std::vector<uint8_t> found(kMaxReadLength);
  for (const ImageRun& run : runs) {
    for (size_t offset = 0; offset < run.bytes.size(); offset += kMaxReadLength) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kMaxReadLength, run.bytes.size() - offset));
      const uint32_t address = run.address + static_cast<uint32_t>(offset);
      report.result = ReadBlocks(commands, address, n, found.data(), progress, report.address);
      if (report.result != kOk) return report;
      for (uint32_t i = 0; i < n; ++i) {
        if (found[i] != run.bytes[offset + i]) {
          // A difference is only reported from an answer the line does not
          // give the lie to.
          if (const ResultCode settled = SettleLine(commands); settled != kOk) {
            report.result = settled;
            return report;
          }
          report.result = kFirmwareReadBackDiffers;
          report.step = FlashStep::kCompare;
          report.address = address + i;
          report.difference = FlashDifference{address + i, run.bytes[offset + i], found[i]};
          return report;
        }
      }
      report.bytes += n;
    }
  }
  report.result = SettleLine(commands);
  return report;
}

ResultCode SettleLine(LoaderCommands& commands) {
  uint8_t marker[sizeof kValidMarker];
  return commands.ReadMemory(kValidMarkerAddress, sizeof marker, marker);
}

FlashReport BackupFlash(LoaderCommands& commands, const std::string& path, const BackupHeader& header,
                        const FlashObserver& observer) {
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
  FlashProgress progress(observer, total);
  std::vector<uint8_t> bytes[std::size(kBackupSpans)];
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) {
    const FlashSpan& span = kBackupSpans[i];
    bytes[i].assign(span.length, 0xFF);
    report.result = ReadBlocks(commands, span.address, span.length, bytes[i].data(), progress, report.address);
    if (report.result != kOk) return report;  // `out` removes its temporary file
  }
  // The last answers get their chance to show that one of them was taken
  // for another request's before anything is written.
  report.result = SettleLine(commands);
  if (report.result != kOk) return report;

  Begin(observer, report, FlashStep::kWrite);
  BackupHeader withDigest = header;
  withDigest.dataSha256 = BackupDataSha256(bytes);
  const std::string text = BackupFileText(withDigest, bytes);
  if (!out.Write(text.data(), text.size()) || !out.Commit()) {
    FileProblem(report, out.Error());
    report.step = FlashStep::kWrite;
    return report;
  }
  report.bytes = total;
  report.fileSha256 = Sha256Hex(text);
  return report;
}

FlashReport RestoreFlash(LoaderCommands& commands, const BackupImage& image, const FlashObserver& observer,
                         RestoreParts parts) {
  FlashReport report;
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) {
    if (image.bytes[i].size() != kBackupSpans[i].length) {
      return FileProblem(report, "the backup was not read whole");
    }
  }

  // The marker's bytes are held back for the end.
  constexpr int markerSpan = 1;
  static_assert(kValidMarkerAddress % 4 == 0 && kValidMarkerAddress == kBackupSpans[markerSpan].address);
  const size_t markerOffset = kValidMarkerAddress - kBackupSpans[markerSpan].address;
  uint8_t marker[sizeof kValidMarker];
  std::copy_n(&image.bytes[markerSpan][markerOffset], sizeof marker, marker);
  const bool markerGiven = !ErasedWord(marker);

  // Erased flash needs no programming for the bytes that are to read 0xFF:
  // each block runs from the first word to the last word with a bit to clear.
  // The blocks point into `image`, which nothing changes from here on.
  static_assert(kBackupSpans[1].address == kFirmwareSectors[0] &&
                kBackupSpans[1].End() == kFirmwareSectorsEnd);
  const size_t firstSpan = parts == RestoreParts::kFirmwareOnly ? 1 : 0;
  std::vector<ProgramBlock> blocks;
  for (size_t i = firstSpan; i < std::size(kBackupSpans); ++i) {
    const FlashSpan& span = kBackupSpans[i];
    const std::vector<uint8_t>& b = image.bytes[i];
    for (uint32_t offset = 0; offset < span.length; offset += kProgramBlockBytes) {
      uint32_t first = offset;
      uint32_t end = std::min(offset + kProgramBlockBytes, span.length);
      if (static_cast<int>(i) == markerSpan && first == markerOffset) first += sizeof marker;
      while (first < end && ErasedWord(&b[first])) first += 4;
      while (end > first && ErasedWord(&b[end - 4])) end -= 4;
      if (first < end) blocks.push_back({span.address + first, &b[first], static_cast<uint16_t>(end - first)});
    }
  }

  Begin(observer, report, FlashStep::kErase);
  const uint32_t* const sectors = parts == RestoreParts::kFirmwareOnly ? std::begin(kFirmwareSectors) : std::begin(kRestoreSectors);
  const uint32_t* const sectorsEnd = parts == RestoreParts::kFirmwareOnly ? std::end(kFirmwareSectors) : std::end(kRestoreSectors);
  FlashProgress erased(observer, static_cast<uint64_t>(sectorsEnd - sectors));
  for (const uint32_t* it = sectors; it != sectorsEnd; ++it) {
    const uint32_t sector = *it;
    report.result = commands.EraseSector(sector);
    if (report.result != kOk) {
      report.address = sector;
      return report;
    }
    erased.Add(1);
  }

  Begin(observer, report, FlashStep::kProgram);
  FlashProgress programmed(observer, blocks.size());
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
    // No marker while the line may have passed a refusal off as "done".
    report.result = SettleLine(commands);
    if (report.result != kOk) return report;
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
