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

void Show(BoxObserver* observer, Status status) {
  if (observer != nullptr) observer->OnStatus(status);
}

void ShowProgress(BoxObserver* observer, uint64_t position, uint64_t size) {
  if (observer != nullptr) observer->OnProgress({Phase::kFirmwareProgram, position, size});
}

// Data of one or more records that go to the box in one ProgramMemory
// request, with the file position after the last of them for the progress.
class ProgramBlock {
 public:
  bool Empty() const { return m_length == 0; }
  uint64_t Position() const { return m_position; }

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
// valid marker is not part of it.
ResultCode ProgramRecords(LoaderCommands& commands, const FirmwareImage& image, BoxObserver* observer, bool merge) {
  ProgramBlock block;
  // The waiting block goes out, and its last record's position is shown.
  auto programBlock = [&]() {
    if (block.Empty()) return kOk;
    const uint64_t position = block.Position();
    const ResultCode result = block.Program(commands);
    ShowProgress(observer, position, image.size);
    return result;
  };
  for (const ImageLine& line : image.lines) {
    if (line.data.empty()) {
      // Nothing to program; a waiting block is not held up by it either.
      if (!merge) ShowProgress(observer, line.position, image.size);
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
  if (merge) ShowProgress(observer, image.size, image.size);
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
// (it is not programmed yet): kOk when the box holds the image.
ResultCode ReadBackImage(LoaderCommands& commands, const FirmwareImage& image, FlashDifference& difference) {
  const uint64_t markerEnd = uint64_t{kValidMarkerAddress} + sizeof kValidMarker;
  for (const ImageRun& run : image.Runs()) {
    uint32_t offset = 0;
    // The marker heads the first sector, so it can only open a run.
    if (run.address == kValidMarkerAddress) offset = static_cast<uint32_t>(markerEnd - run.address);
    std::vector<uint8_t> found(kMaxReadLength);
    while (offset < run.bytes.size()) {
      const uint16_t n = static_cast<uint16_t>(std::min<size_t>(kMaxReadLength, run.bytes.size() - offset));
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
// which also settles the line behind its own answer.
ResultCode MarkImageValid(LoaderCommands& commands, const FirmwareImage& image, BoxObserver* observer,
                          bool verify, FirmwareStep& step, FlashDifference& difference) {
  ResultCode settled = SettleLine(commands);
  if (settled != kOk && settled != kLineNotClean) return settled;
  if (settled == kLineNotClean || verify) {
    step = FirmwareStep::kReadBack;
    Show(observer, Status::kFirmwareVerifying);
    ResultCode result = ReadBackImage(commands, image, difference);
    // Unlike the image after the line misbehaved: the line is to blame.
    if (result == kFirmwareReadBackDiffers && settled == kLineNotClean) result = kLineNotClean;
    if (result != kOk) return result;
    step = FirmwareStep::kProgram;
  }
  if (const ResultCode result = commands.ProgramMemory(kValidMarkerAddress, sizeof kValidMarker, kValidMarker);
      result != kOk) {
    return result;
  }
  uint8_t marker[sizeof kValidMarker];
  if (const ResultCode result = commands.ReadMemory(kValidMarkerAddress, sizeof marker, marker); result != kOk) {
    return result;
  }
  const ResultCode compared = Compare(kValidMarkerAddress, kValidMarker, marker, sizeof marker, difference);
  if (compared != kOk) step = FirmwareStep::kReadBack;
  return compared;
}

}  // namespace

ResultCode UpdateFirmware(LoaderCommands& commands, const std::string& imagePath, BoxObserver* observer,
                          FirmwareStep* reached, const FirmwareUpdateOptions& options,
                          ImageProblem* problem, std::string* imageSha256, FlashDifference* difference) {
  FirmwareStep ignored;
  FirmwareStep& step = reached != nullptr ? *reached : ignored;
  step = FirmwareStep::kFile;
  // Read and checked once, before anything is erased; everything after
  // works from this copy, whatever happens to the file meanwhile.
  FirmwareImage image;
  ImageProblem refused;
  if (!LoadFirmwareImage(imagePath, image, refused)) {
    if (refused.path.empty()) refused.path = kFirmwareBaseName;
    if (problem != nullptr) *problem = std::move(refused);
    return kBadImageFile;
  }
  if (imageSha256 != nullptr) *imageSha256 = image.sha256;

  step = FirmwareStep::kErase;
  Show(observer, Status::kFirmwareErasing);
  for (const uint32_t sector : kFirmwareSectors) {
    const ResultCode result = commands.EraseSector(sector);
    if (result != kOk) {
      Show(observer, Status::kFirmwareEraseFailed);
      return result;
    }
  }

  step = FirmwareStep::kProgram;
  Show(observer, Status::kFirmwareProgramming);
  ResultCode result = ProgramRecords(commands, image, observer, options.mergeRecords);
  FlashDifference found;
  if (result == kOk) result = MarkImageValid(commands, image, observer, options.verify, step, found);
  if (result == kFirmwareReadBackDiffers && difference != nullptr) *difference = found;
  Show(observer, result == kOk ? Status::kFirmwareProgramPassed : Status::kFirmwareProgramFailed);
  return result;
}

}  // namespace zev
