#include "firmware/firmware_update.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "files/text_file.h"
#include "firmware/flash_layout.h"
#include "firmware/s_record.h"
#include "loader/loader_commands.h"

namespace zev {

namespace {

// Records go to the box filled up to a multiple of four bytes.
uint32_t PaddedLength(int n) { return (static_cast<uint32_t>(n) + 3u) & ~3u; }

void Show(const StatusLineFn& status, const std::string& text) {
  if (status) status(text);
}

void ShowProgress(const StatusLineFn& status, uint16_t& memory, uint64_t position, uint64_t size) {
  // The file may have grown since its size was taken; never show beyond 100.
  uint64_t percent = size == 0 ? 100 : position * 100 / size;
  if (percent > 100) percent = 100;
  if (percent == memory) return;
  char text[64];
  std::snprintf(text, sizeof text, "Firmware: Programming Flash ... ( %u%% )", static_cast<unsigned>(percent));
  memory = static_cast<uint16_t>(percent);
  Show(status, text);
}

// Reads the whole image once before anything is erased, so that a damaged
// file (a stray blank line at the end is enough) cannot leave the box with
// erased firmware sectors. An image without a single data byte is refused as
// well: programming only the valid marker would mark empty flash as firmware.
// So is one that would write where the update did not erase (the setup
// record lies below the firmware sectors) or over the valid marker: NOR
// flash only clears bits, so either would leave damaged flash behind, or a
// marker over an image that was never completely programmed.
bool ImageIsAcceptable(TextFile& file) {
  std::string line;
  SRecord record;
  bool anyData = false;
  for (;;) {
    const TextFile::Read r = file.ReadLine(line, kSRecordLineLimit);
    if (r == TextFile::Read::kEnd) break;
    if (r == TextFile::Read::kError) return false;
    const int n = DecodeSRecord(line, record);
    if (n < 0) return false;
    if (n > 0 && !RecordFitsFirmwareSectors(record.address, PaddedLength(n))) return false;
    if (n > 0) anyData = true;
  }
  return anyData && file.Rewind();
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
  bool Takes(uint32_t address, int n) const {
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
  void Add(const SRecord& record, int n, uint64_t position) {
    if (Empty()) m_address = record.address;
    std::copy_n(record.data.begin(), n, m_data.begin() + m_length);
    m_length += static_cast<uint32_t>(n);
    m_position = position;
  }

  // Sends the block with its fill and empties it.
  ResultCode Program(LoaderCommands& commands) {
    const uint32_t padded = PaddedLength(static_cast<int>(m_length));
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
  std::array<uint8_t, kProgramBlockLimit> m_data{};
};

ResultCode ProgramImage(LoaderCommands& commands, TextFile& file, uint16_t& progressMemory, const StatusLineFn& status,
                        bool merge) {
  const uint64_t size = file.Size();
  std::string line;
  SRecord record;
  ProgramBlock block;
  // The waiting block goes out, and its last record's position is shown.
  auto programBlock = [&]() {
    if (block.Empty()) return kOk;
    const uint64_t position = block.Position();
    const ResultCode result = block.Program(commands);
    ShowProgress(status, progressMemory, position, size);
    return result;
  };
  for (;;) {
    const TextFile::Read r = file.ReadLine(line, kSRecordLineLimit);
    if (r == TextFile::Read::kEnd) break;
    const int n = r == TextFile::Read::kError ? kBadSRecord : DecodeSRecord(line, record);
    if (n == 0) {
      // Nothing to program; a waiting block is not held up by it either.
      if (!merge) ShowProgress(status, progressMemory, file.Position(), size);
      continue;
    }
    if (merge && n > 0 && block.Takes(record.address, n)) {
      block.Add(record, n, file.Position());
      continue;
    }
    // Whatever ends the block, the records before this line go out first.
    if (const ResultCode result = programBlock(); result != kOk) return result;
    if (n < 0) {
      ShowProgress(status, progressMemory, file.Position(), size);
      return kBadImageFile;
    }
    block.Add(record, n, file.Position());
    if (!merge) {
      if (const ResultCode result = programBlock(); result != kOk) return result;
    }
  }
  if (const ResultCode result = programBlock(); result != kOk) return result;
  // Lines after the last block (a termination record) still count: the end
  // of the file shows 100 %, as it does record by record.
  if (merge) ShowProgress(status, progressMemory, file.Position(), size);
  return commands.ProgramMemory(kValidMarkerAddress, sizeof kValidMarker, kValidMarker);
}

}  // namespace

bool RecordFitsFirmwareSectors(uint32_t address, uint32_t length) {
  const uint64_t start = address;
  const uint64_t end = start + length;
  const uint64_t markerEnd = uint64_t{kValidMarkerAddress} + sizeof kValidMarker;
  if (start < kFirmwareSectors[0]) return false;
  return end <= kValidMarkerAddress || start >= markerEnd;
}

uint16_t& FirmwareProgressMemory() {
  static uint16_t memory = 0;
  return memory;
}

ResultCode UpdateFirmware(LoaderCommands& commands, uint16_t& progressMemory, VersionCode version,
                          const StatusLineFn& status, FirmwareStep* reached, const FirmwareUpdateOptions& options) {
  FirmwareStep ignored;
  FirmwareStep& step = reached != nullptr ? *reached : ignored;
  step = FirmwareStep::kFile;
  TextFile file;
  if (!file.Open(MaintenanceFilePath(kFirmwareBaseName, version))) return kBadImageFile;
  if (!ImageIsAcceptable(file)) return kBadImageFile;

  step = FirmwareStep::kErase;
  Show(status, "Firmware: Erasing Flash ...");
  for (const uint32_t sector : kFirmwareSectors) {
    const ResultCode result = commands.EraseSector(sector);
    if (result != kOk) {
      Show(status, "Firmware: Erasing Flash ... failed!");
      return result;
    }
  }

  step = FirmwareStep::kProgram;
  Show(status, "Firmware: Programming Flash ...");
  const ResultCode result = ProgramImage(commands, file, progressMemory, status, options.mergeRecords);
  Show(status, result == kOk ? "Firmware: Programming Flash ... passed!" : "Firmware: Programming Flash ... failed!");
  return result;
}

ResultCode UpdateFirmware(LoaderCommands& commands, VersionCode version, const StatusLineFn& status) {
  return UpdateFirmware(commands, FirmwareProgressMemory(), version, status);
}

ResultCode UpdateFirmware(VersionCode version, const StatusLineFn& status, FirmwareStep* reached,
                          const FirmwareUpdateOptions& options) {
  return UpdateFirmware(LoaderCommands::Instance(), FirmwareProgressMemory(), version, status, reached, options);
}

}  // namespace zev
