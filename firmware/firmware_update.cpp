#include "firmware/firmware_update.h"

#include <algorithm>
#include <tuple>

#include "firmware/flash_layout.h"
#include "firmware/flash_readback.h"
#include "firmware/s_record.h"
#include "loader/loader_commands.h"

namespace zev {

namespace {

uint32_t PaddedLength(size_t n) { return PaddedRecordLength(static_cast<uint32_t>(n)); }

void Show(const FlashEvents& events, Status status) {
  if (events.Observer() != nullptr) events.Observer()->OnStatus(status);
}

// Data of one or more records that go to the box in one ProgramMemory
// request, with the file position after the last of them for the progress.
class ProgramBlock {
 public:
  bool Empty() const { return m_length == 0; }
  uint64_t Position() const { return m_position; }
  uint32_t Address() const { return m_address; }

  // Whether a record of `n` data bytes at `address` may join the block.
  // Only when the data so far fills whole words: then none of the earlier
  // records had fill bytes, and the block's fill is exactly the last
  // record's, so the block writes the very bytes the records would write one
  // by one (and NOR flash ends up the same whatever else overlaps them).
  bool Takes(uint32_t address, size_t n) const {
    if (Empty() || m_length % 4 != 0) return false;
    if (uint64_t{address} != uint64_t{m_address} + m_length) return false;
    const uint32_t total = m_length + PaddedLength(n);
    if (total > kProgramBlockLimit) return false;
    const uint64_t end = uint64_t{m_address} + total;
    for (const uint32_t boundary : kProgramBlockBoundaries) {
      if (m_address < boundary && end > boundary) return false;
    }
    return RecordFitsFirmwareSectors(m_address, total);
  }

  // Starts the block afresh with the record when it is empty.
  void Add(const ImageLine& line) {
    if (Empty()) m_address = line.address;
    std::copy(line.data.begin(), line.data.end(), m_data.begin() + m_length);
    m_length += static_cast<uint32_t>(line.data.size());
    m_position = line.position;
  }

  // Sends the block with its fill and empties it.
  ResultCode Program(LoaderCommands& commands) {
    const uint32_t padded = PaddedLength(m_length);
    std::fill(m_data.begin() + m_length, m_data.begin() + padded, uint8_t{0xFF});
    m_length = 0;
    return commands.ProgramMemory(m_address, static_cast<uint16_t>(padded), m_data.data());
  }

 private:
  uint32_t m_address = 0;
  uint32_t m_length = 0;  // data bytes, without the fill
  uint64_t m_position = 0;
  // A single record with its fill fits as well as a block of several.
  static_assert(kProgramBlockLimit >= std::tuple_size_v<decltype(SRecord::data)>);
  static_assert(kProgramBlockLimit <= kMaxProgramLength);
  std::array<uint8_t, kProgramBlockLimit> m_data{};
};

// Every record of the image, record by record or in merged blocks; the
// valid marker is not part of it. On failure `failedAt` is the failing
// request's address.
ResultCode ProgramRecords(LoaderCommands& commands, const FirmwareImage& image, const FlashEvents& events, bool merge,
                          uint32_t& failedAt) {
  ProgramBlock block;
  // The waiting block goes out, and its last record's position is shown.
  auto programBlock = [&]() {
    if (block.Empty()) return kOk;
    const uint64_t position = block.Position();
    failedAt = block.Address();
    const ResultCode result = block.Program(commands);
    events.Progress(FlashOperation::kProgram, position, image.size);
    return result;
  };
  for (const ImageLine& line : image.lines) {
    if (line.data.empty()) {
      // Nothing to program; a waiting block is not held up by it either.
      if (!merge) events.Progress(FlashOperation::kProgram, line.position, image.size);
      continue;
    }
    if (merge && block.Takes(line.address, line.data.size())) {
      block.Add(line);
      continue;
    }
    if (const ResultCode result = programBlock(); result != kOk) return result;
    block.Add(line);
    if (!merge) {
      if (const ResultCode result = programBlock(); result != kOk) return result;
    }
  }
  if (const ResultCode result = programBlock(); result != kOk) return result;
  // Lines after the last block (a termination record) still count: the end
  // of the file shows 100 %, as it does record by record.
  if (merge) events.Progress(FlashOperation::kProgram, image.size, image.size);
  return kOk;
}

// kFirmwareReadBackDiffers with `difference` at the first byte of `found`
// that is not `expected`'s, or kOk when there is none.
ResultCode Compare(uint32_t address, const uint8_t* expected, const uint8_t* found, size_t n,
                   FlashDifference& difference) {
  const auto [e, f] = std::mismatch(expected, expected + n, found);
  if (e == expected + n) return kOk;
  difference = {address + static_cast<uint32_t>(e - expected), *e, *f};
  return kFirmwareReadBackDiffers;
}

// Reads back what the image leaves in flash, the valid marker excepted
// (it is not programmed yet): kOk when the box holds the image. On a failed
// read `failedAt` is its address.
ResultCode ReadBackImage(LoaderCommands& commands, const FirmwareImage& image, FlashDifference& difference,
                         uint32_t& failedAt) {
  const uint64_t markerEnd = uint64_t{kValidMarkerAddress} + sizeof kValidMarker;
  for (const ImageRun& run : image.Runs()) {
    uint32_t offset = 0;
    // The marker heads the first sector, so it can only open a run.
    if (run.address == kValidMarkerAddress) offset = static_cast<uint32_t>(markerEnd - run.address);
    std::vector<uint8_t> found(kMaxReadLength);
    while (offset < run.bytes.size()) {
      const uint16_t n = static_cast<uint16_t>(std::min<size_t>(kMaxReadLength, run.bytes.size() - offset));
      failedAt = run.address + offset;
      if (const ResultCode result = commands.ReadMemory(run.address + offset, n, found.data()); result != kOk) {
        return result;
      }
      if (const ResultCode result = Compare(run.address + offset, &run.bytes[offset], found.data(), n, difference);
          result != kOk) {
        return result;
      }
      offset += n;
    }
  }
  return kOk;
}

// The marker goes in only over an image the box is known to hold: after the
// line had its chance to show a stale answer, and after a read-back when it
// showed one or when the caller asks for it. The marker itself is read back,
// which also settles the line behind its own answer. `result` holds the code,
// the operation and where it failed.
void MarkImageValid(LoaderCommands& commands, const FirmwareImage& image, const FlashEvents& events, bool verify,
                    FlashResult& result) {
  const ResultCode settled = SettleLine(commands);
  if (settled != kOk && settled != kLineNotClean) {
    result.code = settled;
    return;
  }
  FlashDifference difference;
  if (settled == kLineNotClean || verify) {
    result.operation = FlashOperation::kReadBack;
    Show(events, Status::kFirmwareVerifying);
    events.Started(FlashOperation::kReadBack);
    uint32_t failedAt = 0;
    const ResultCode read = ReadBackImage(commands, image, difference, failedAt);
    result.code = read;
    if (read == kFirmwareReadBackDiffers) {
      // Unlike the image after the line misbehaved: the line is to blame,
      // not the flash.
      if (settled == kLineNotClean) {
        result.code = kLineNotClean;
      } else {
        result.difference = difference;
      }
    }
    if (result.code != kOk) {
      events.Failed(FlashOperation::kReadBack, read == kFirmwareReadBackDiffers ? difference.address : failedAt);
      return;
    }
    events.Finished(FlashOperation::kReadBack);
  }
  result.operation = FlashOperation::kMarker;
  events.Started(FlashOperation::kMarker);
  result.code = commands.ProgramMemory(kValidMarkerAddress, sizeof kValidMarker, kValidMarker);
  uint8_t marker[sizeof kValidMarker];
  if (result.code == kOk) result.code = commands.ReadMemory(kValidMarkerAddress, sizeof marker, marker);
  if (result.code == kOk) {
    result.code = Compare(kValidMarkerAddress, kValidMarker, marker, sizeof marker, difference);
    if (result.code != kOk) {
      result.operation = FlashOperation::kReadBack;
      result.difference = difference;
    }
  }
  if (result.code != kOk) {
    events.Failed(result.operation, result.difference ? difference.address : kValidMarkerAddress);
    return;
  }
  events.Finished(FlashOperation::kMarker);
}

}  // namespace

FlashResult UpdateFirmware(LoaderCommands& commands, const std::string& imagePath, BoxObserver* observer,
                           const FirmwareUpdateOptions& options) {
  const FlashEvents events(observer, Phase::kFirmwareProgram);
  FlashResult result;
  result.operation = FlashOperation::kFile;
  // Read and checked once, before anything is erased; everything after
  // works from this copy, whatever happens to the file meanwhile.
  FirmwareImage image;
  ImageProblem refused;
  if (!LoadFirmwareImage(imagePath, image, refused)) {
    result.code = kBadImageFile;
    // An image that is not there by a usable version has no path to name.
    if (refused.path != kFirmwareBaseName) result.file = refused.path;
    result.line = refused.line;
    result.problem = refused.Text();
    return result;
  }
  result.sha256 = image.sha256;

  result.operation = FlashOperation::kErase;
  Show(events, Status::kFirmwareErasing);
  events.Started(FlashOperation::kErase);
  for (const uint32_t sector : kFirmwareSectors) {
    result.code = commands.EraseSector(sector);
    if (result.code != kOk) {
      events.Failed(FlashOperation::kErase, sector);
      Show(events, Status::kFirmwareEraseFailed);
      return result;
    }
  }
  events.Finished(FlashOperation::kErase);

  result.operation = FlashOperation::kProgram;
  Show(events, Status::kFirmwareProgramming);
  events.Started(FlashOperation::kProgram);
  uint32_t failedAt = 0;
  result.code = ProgramRecords(commands, image, events, options.mergeRecords, failedAt);
  if (result.code != kOk) {
    events.Failed(FlashOperation::kProgram, failedAt);
  } else {
    events.Finished(FlashOperation::kProgram);
    MarkImageValid(commands, image, events, options.verify, result);
  }
  Show(events, result.code == kOk ? Status::kFirmwareProgramPassed : Status::kFirmwareProgramFailed);
  return result;
}

}  // namespace zev
