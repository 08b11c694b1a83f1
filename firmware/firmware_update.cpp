#include "firmware/firmware_update.h"

#include <cstdio>

#include "firmware/flash_layout.h"
#include "firmware/text_file.h"
#include "loader/loader_commands.h"

namespace zev {

namespace {

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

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

ResultCode ProgramImage(LoaderCommands& commands, TextFile& file, uint16_t& progressMemory,
                        const StatusLineFn& status) {
  const uint64_t size = file.Size();
  std::string line;
  SRecord record;
  for (;;) {
    const TextFile::Read r = file.ReadLine(line, kSRecordLineLimit);
    if (r == TextFile::Read::kEnd) break;
    ResultCode result = kOk;
    if (r == TextFile::Read::kError) {
      result = kBadImageFile;
    } else {
      int n = DecodeSRecord(line, record);
      if (n < 0) {
        result = kBadImageFile;
      } else if (n > 0) {
        const uint32_t padded = PaddedLength(n);
        while (static_cast<uint32_t>(n) < padded) record.data[static_cast<size_t>(n++)] = 0xFF;
        result = commands.ProgramMemory(record.address, static_cast<uint16_t>(n), record.data.data());
      }
    }
    ShowProgress(status, progressMemory, file.Position(), size);
    if (result != kOk) return result;
  }
  return commands.ProgramMemory(kValidMarkerAddress, sizeof kValidMarker, kValidMarker);
}

}  // namespace

int DecodeSRecord(std::string_view raw, SRecord& record) {
  std::string line(raw);
  for (char& c : line) c = ToUpper(c);
  if (line.empty()) return kBadSRecord;
  const size_t s = line.find('S');
  if (s == std::string::npos) return kBadSRecord;
  if (line.size() - s - 1 < 3) return kBadSRecord;
  const char type = line[s + 1];
  const int count = HexPairValue(line[s + 2], line[s + 3]);
  if (count < 0) return kBadSRecord;
  if (line.size() != s + 5 + 2 * static_cast<size_t>(count)) return kBadSRecord;
  // Nothing may follow the checksum but the line end; a last line cut off
  // without its line feed is as suspect as one with trailing text.
  if (line.back() != '\n') return kBadSRecord;

  int addressLength = 0;
  switch (type) {
    case '1': addressLength = 2; break;
    case '2': addressLength = 3; break;
    case '3': addressLength = 4; break;
    default: return 0;  // header, count and termination records carry nothing to program
  }
  if (count < addressLength + 1) return kBadSRecord;

  size_t pos = s + 4;
  auto nextPair = [&]() {
    const int value = HexPairValue(line[pos], line[pos + 1]);
    pos += 2;
    return value;
  };
  unsigned sum = static_cast<unsigned>(count);
  uint32_t address = 0;
  for (int i = 0; i < addressLength; ++i) {
    const int v = nextPair();
    if (v < 0) return kBadSRecord;
    address = address * 256 + static_cast<uint32_t>(v);
    sum += static_cast<unsigned>(v);
  }
  const int n = count - addressLength - 1;
  std::array<uint8_t, 256> data{};
  for (int i = 0; i < n; ++i) {
    const int v = nextPair();
    if (v < 0) return kBadSRecord;
    data[static_cast<size_t>(i)] = static_cast<uint8_t>(v);
    sum += static_cast<unsigned>(v);
  }
  const int checksum = nextPair();
  if (checksum < 0) return kBadSRecord;
  sum += static_cast<unsigned>(checksum);
  if ((sum & 0xFF) != 0xFF) return kBadSRecord;

  record.address = address;
  record.data = data;
  return n;
}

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
                          const StatusLineFn& status, FirmwareStep* reached) {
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
  const ResultCode result = ProgramImage(commands, file, progressMemory, status);
  Show(status, result == kOk ? "Firmware: Programming Flash ... passed!" : "Firmware: Programming Flash ... failed!");
  return result;
}

ResultCode UpdateFirmware(LoaderCommands& commands, VersionCode version, const StatusLineFn& status) {
  return UpdateFirmware(commands, FirmwareProgressMemory(), version, status);
}

ResultCode UpdateFirmware(VersionCode version, const StatusLineFn& status, FirmwareStep* reached) {
  return UpdateFirmware(LoaderCommands::Instance(), FirmwareProgressMemory(), version, status, reached);
}

}  // namespace zev
