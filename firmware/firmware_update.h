#pragma once
// S-record decoding and the firmware update: the image "ZVFWIMG5.<digits>"
// is checked line by line, the three firmware sectors are erased, every data
// record is programmed (one request per record, or contiguous records merged
// into blocks on request), and the valid marker goes in last.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "firmware/version_codes.h"
#include "link/result_codes.h"

namespace zev {

class LoaderCommands;

// How a procedure sets the dialog's StatusLine; the text must show at once.
using StatusLineFn = std::function<void(const std::string&)>;

constexpr const char* kFirmwareBaseName = "ZVFWIMG5";
// One read of an image line: at most 255 characters plus the terminating zero.
constexpr size_t kSRecordLineLimit = 256;

// Returned by DecodeSRecord for a line that is not an acceptable record.
constexpr int kBadSRecord = -1;

struct SRecord {
  uint32_t address = 0;
  // Room for one record's data and the 0xFF fill up to a multiple of 4.
  std::array<uint8_t, 256> data{};
};

// `line` as read, with its '\n'. Returns the number of data bytes (> 0: a
// data record to program; 0: a skipped record type or a data record without
// data) with `record` set, or kBadSRecord with `record` untouched.
int DecodeSRecord(std::string_view line, SRecord& record);

// The last progress percentage shown; lives as long as the process and is
// not reset when an update starts.
uint16_t& FirmwareProgressMemory();

// How far an update got: where it stopped when it failed.
enum class FirmwareStep { kFile, kErase, kProgram };

// True when a data record of `length` bytes (after the 0xFF fill) at
// `address` lies wholly in the sectors an update erases and clear of the
// valid marker, which only the update itself may write, last.
bool RecordFitsFirmwareSectors(uint32_t address, uint32_t length);

struct FirmwareUpdateOptions {
  // Contiguous data records go out together, up to kProgramBlockLimit bytes
  // per ProgramMemory request, which saves a loader transaction per record.
  // A block grows only while the next record starts where its data ends and
  // the data so far is a whole number of 4-byte words, so the block writes
  // exactly the bytes (record data and 0xFF fill) the records would write one
  // by one; it never runs across an address of kProgramBlockBoundaries and
  // never covers the valid marker. Progress is shown after each block, for
  // the file position of its last record, and at the end of the file.
  bool mergeRecords = false;
};

// 0 when every record and the marker were programmed; kBadImageFile when the
// file cannot be opened, any line is bad or any record would program outside
// the firmware sectors or over the valid marker (then nothing has been
// erased and the StatusLine is unchanged); otherwise the code of the first
// EraseSector or ProgramMemory call that failed (a record's or a merged
// block's). `reached`, when given, is set to the step the update was in when
// it returned.
ResultCode UpdateFirmware(LoaderCommands& commands, uint16_t& progressMemory, VersionCode version,
                          const StatusLineFn& status, FirmwareStep* reached = nullptr,
                          const FirmwareUpdateOptions& options = {});
ResultCode UpdateFirmware(LoaderCommands& commands, VersionCode version, const StatusLineFn& status);
// On the process-wide loader commands.
ResultCode UpdateFirmware(VersionCode version, const StatusLineFn& status, FirmwareStep* reached = nullptr,
                          const FirmwareUpdateOptions& options = {});

}  // namespace zev
