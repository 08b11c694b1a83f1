#include "firmware/flash_readback.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "files/replacement_file.h"
#include "files/sha256.h"
#include "firmware/firmware_image.h"

namespace zev {

namespace {

// One piece of work's steps, reported as they begin, and its result.
class FlashWork {
 public:
  FlashWork(BoxObserver* observer, Phase stretch) : m_events(observer, stretch) {}

  // The step begins: its StatusLine point, when it has one, then its event.
  void Begin(FlashOperation operation, std::optional<StatusPoint> point = std::nullopt) {
    result.operation = operation;
    if (point && m_events.Observer() != nullptr) m_events.Observer()->OnStatus(*point);
    m_events.Started(operation);
    m_done = 0;
  }
  // `units` more of the step's `total` are done.
  void Add(uint64_t units, uint64_t total) {
    m_done += units;
    m_events.Progress(result.operation, m_done, total);
  }
  // The step's request at `address` failed with `code`.
  FlashResult& Fail(ResultCode code, uint32_t address) {
    result.code = code;
    result.address = address;
    m_events.Failed(result.operation, address);
    return result;
  }
  // The step's file cannot be used: `file` and the problem, in words.
  FlashResult& FileProblem(const std::string& file, std::string problem) {
    result.code = kBadImageFile;
    result.file = file;
    result.problem = std::move(problem);
    m_events.Failed(result.operation);
    return result;
  }
  // Ends the step with `code`, a request's failure without an address of
  // its own (settling the line) or kOk.
  FlashResult& End(ResultCode code) {
    result.code = code;
    if (code == kOk) {
      m_events.Finished(result.operation);
    } else {
      m_events.Failed(result.operation);
    }
    return result;
  }

  FlashResult result;

 private:
  FlashEvents m_events;
  uint64_t m_done = 0;
};

// Reads `length` bytes from `address` into `dest`, as few requests as the
// answer's size allows, adding each to the step's `total`. On failure
// `failedAt` is the failing request's address.
ResultCode ReadBlocks(LoaderCommands& commands, uint32_t address, uint32_t length, uint8_t* dest, FlashWork& work,
                      uint64_t total, uint32_t& failedAt) {
  for (uint32_t offset = 0; offset < length;) {
    const uint16_t n = static_cast<uint16_t>(std::min<uint32_t>(kMaxReadLength, length - offset));
    const ResultCode result = commands.ReadMemory(address + offset, n, dest + offset);
    if (result != kOk) {
      failedAt = address + offset;
      return result;
    }
    offset += n;
    work.Add(n, total);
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

FlashResult VerifyFirmwareImage(LoaderCommands& commands, const std::string& imagePath, BoxObserver* observer) {
  FlashWork work(observer, Phase::kVerifyRead);
  work.Begin(FlashOperation::kFile);
  FirmwareImage image;
  ImageProblem problem;
  if (!LoadFirmwareImage(imagePath, image, problem)) return work.FileProblem(imagePath, problem.Text());
  work.result.sha256 = image.sha256;
  const std::vector<ImageRun> runs = image.Runs();

  uint64_t total = 0;
  for (const ImageRun& run : runs) total += run.bytes.size();
  work.Begin(FlashOperation::kReadBack, Status::kVerifyReading);
  std::vector<uint8_t> found(kMaxReadLength);
  for (const ImageRun& run : runs) {
    for (size_t offset = 0; offset < run.bytes.size(); offset += kMaxReadLength) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kMaxReadLength, run.bytes.size() - offset));
      const uint32_t address = run.address + static_cast<uint32_t>(offset);
      uint32_t failedAt = 0;
      if (const ResultCode r = ReadBlocks(commands, address, n, found.data(), work, total, failedAt); r != kOk) {
        return work.Fail(r, failedAt);
      }
      for (uint32_t i = 0; i < n; ++i) {
        if (found[i] != run.bytes[offset + i]) {
          // A difference is only reported from an answer the line does not
          // give the lie to.
          if (const ResultCode settled = SettleLine(commands); settled != kOk) return work.End(settled);
          work.result.difference = FlashDifference{address + i, run.bytes[offset + i], found[i]};
          work.result.file = imagePath;
          return work.Fail(kFirmwareReadBackDiffers, address + i);
        }
      }
    }
  }
  return work.End(SettleLine(commands));
}

ResultCode SettleLine(LoaderCommands& commands) {
  uint8_t marker[sizeof kValidMarker];
  return commands.ReadMemory(kValidMarkerAddress, sizeof marker, marker);
}

FlashResult BackupFlash(LoaderCommands& commands, const std::string& path, const BackupHeader& header,
                        BoxObserver* observer) {
  FlashWork work(observer, Phase::kBackupRead);
  // The file is made first: a name that cannot be written is told at once,
  // not after minutes of reading.
  work.Begin(FlashOperation::kFile);
  ReplacementFile out;
  if (!out.Open(path)) return work.FileProblem(path, out.Error());

  uint64_t total = 0;
  for (const FlashSpan& span : kBackupSpans) total += span.length;
  work.Begin(FlashOperation::kReadBack, Status::kBackupReading);
  std::vector<uint8_t> bytes[std::size(kBackupSpans)];
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) {
    const FlashSpan& span = kBackupSpans[i];
    bytes[i].assign(span.length, 0xFF);
    uint32_t failedAt = 0;
    if (const ResultCode r = ReadBlocks(commands, span.address, span.length, bytes[i].data(), work, total, failedAt);
        r != kOk) {
      return work.Fail(r, failedAt);  // `out` removes its temporary file
    }
  }
  // The last answers get their chance to show that one of them was taken
  // for another request's before anything is written.
  if (work.End(SettleLine(commands)).code != kOk) return work.result;

  work.Begin(FlashOperation::kFile, StatusPoint(Status::kBackupWriting, path));
  BackupHeader withDigest = header;
  withDigest.dataSha256 = BackupDataSha256(bytes);
  const std::string text = BackupFileText(withDigest, bytes);
  if (!out.Write(text.data(), text.size()) || !out.Commit()) return work.FileProblem(path, out.Error());
  work.result.sha256 = Sha256Hex(text);
  return work.End(kOk);
}

FlashResult RestoreFlash(LoaderCommands& commands, const BackupImage& image, BoxObserver* observer,
                         RestoreParts parts) {
  FlashWork work(observer, Phase::kRestoreProgram);
  for (size_t i = 0; i < std::size(kBackupSpans); ++i) {
    if (image.bytes[i].size() != kBackupSpans[i].length) return work.FileProblem("", "the backup was not read whole");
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

  work.Begin(FlashOperation::kErase, Status::kRestoreErasing);
  const uint32_t* const sectors = parts == RestoreParts::kFirmwareOnly ? std::begin(kFirmwareSectors) : std::begin(kRestoreSectors);
  const uint32_t* const sectorsEnd = parts == RestoreParts::kFirmwareOnly ? std::end(kFirmwareSectors) : std::end(kRestoreSectors);
  const uint64_t sectorCount = static_cast<uint64_t>(sectorsEnd - sectors);
  for (const uint32_t* it = sectors; it != sectorsEnd; ++it) {
    const uint32_t sector = *it;
    if (const ResultCode r = commands.EraseSector(sector); r != kOk) return work.Fail(r, sector);
    work.Add(1, sectorCount);
  }
  work.End(kOk);

  work.Begin(FlashOperation::kProgram, Status::kRestoreProgramming);
  for (const ProgramBlock& block : blocks) {
    if (const ResultCode r = commands.ProgramMemory(block.address, block.length, block.data); r != kOk) {
      return work.Fail(r, block.address);
    }
    work.Add(1, blocks.size());
  }
  work.End(kOk);

  if (markerGiven) {
    work.Begin(FlashOperation::kMarker);
    // No marker while the line may have passed a refusal off as "done".
    if (const ResultCode r = SettleLine(commands); r != kOk) return work.End(r);
    if (const ResultCode r = commands.ProgramMemory(kValidMarkerAddress, sizeof marker, marker); r != kOk) {
      return work.Fail(r, kValidMarkerAddress);
    }
    work.End(kOk);
  }
  return work.result;
}

}  // namespace zev
