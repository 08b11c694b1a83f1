#pragma once
// Reading the box's flash back: comparing the firmware sectors with a
// firmware image, saving the setup and firmware sectors to a backup file
// (firmware/backup_file.h), and programming such a file back as an update
// programs an image (erase, records, valid marker last). No UI here: progress goes out as numbers, and
// a failure comes back as a ResultCode with the step it stopped in and the
// address of the request that failed.

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "firmware/backup_file.h"
#include "firmware/flash_layout.h"
#include "link/frame_codec.h"
#include "link/result_codes.h"
#include "loader/loader_commands.h"

namespace zev {

// A ReadMemory answer is the code, six bytes the tool passes over, then the
// data. It has to fit in one frame's payload behind the transaction header,
// and in the answer buffer.
constexpr uint32_t kTransactionHeaderBytes = 2;
constexpr uint32_t kReadAnswerHeaderBytes = 7;
constexpr uint16_t kMaxReadLength = static_cast<uint16_t>(
    std::min(kMaxPayload - kTransactionHeaderBytes, kCommandBufferSize) - kReadAnswerHeaderBytes);
static_assert(kMaxReadLength == 1491);

// Erased by a restore, in this order: whatever the file holds, every sector
// a backup covers, because a backup leaves erased bytes out of the file.
constexpr uint32_t kRestoreSectors[4] = {kSetupSector, kFirmwareSector0, kFirmwareSector1, kFirmwareSector2};

enum class FlashStep {
  kNone,
  kFile,     // reading or checking the file named
  kRead,     // ReadMemory
  kCompare,  // the box's bytes against the image's
  kErase,    // EraseSector
  kProgram,  // ProgramMemory of data
  kMarker,   // ProgramMemory of the valid marker
  kWrite,    // writing the backup file
};

struct FlashDifference {
  uint32_t address = 0;
  uint8_t expected = 0;
  uint8_t found = 0;
};

struct FlashReport {
  // kOk; kFirmwareReadBackDiffers when the box differs from the image; kBadImageFile
  // for a file that cannot be read or is refused (and for a backup file that
  // cannot be written); otherwise the first failing loader command's code.
  ResultCode result = kOk;
  // The step that failed, or the last one when everything passed.
  FlashStep step = FlashStep::kNone;
  // The failing request's address (EraseSector, ProgramMemory, ReadMemory).
  uint32_t address = 0;
  // Set when the box differs from the image: its first differing byte.
  std::optional<FlashDifference> difference;
  // What is wrong with the file, in words, for kBadImageFile.
  std::string fileProblem;
  // Bytes compared (verify), saved (backup) or programmed (restore).
  uint64_t bytes = 0;
  // Verify: the SHA-256 of the image as it was read and compared; "" when
  // it was not read.
  std::string imageSha256;
  // Backup: the SHA-256 (lower-case hex) of the file's bytes as written;
  // nullopt when no file was written.
  std::optional<std::string> fileSha256;
};

// Told when a step starts, and how far it got: `done` of `total` units
// (bytes read, blocks programmed) of the step under way.
struct FlashObserver {
  std::function<void(FlashStep step)> onStep;
  std::function<void(uint64_t done, uint64_t total)> onProgress;
};

// One request whose answer nobody needs (a read of the valid marker's four
// bytes): it gives a late answer to the request before it the chance to
// show on the line before anything depends on that request's answer. kOk,
// kLineNotClean when one showed, or the read's own failure.
ResultCode SettleLine(LoaderCommands& commands);

// Compares the box with the firmware image at `imagePath`: every byte that
// the image's data records give, with the 0xFF fill an update adds to each
// record and with the valid marker, is read back (in blocks of up to
// kMaxReadLength bytes) and compared; other bytes are not read. The image is
// checked as the update checks it, before anything is read. kOk when equal;
// kFirmwareReadBackDiffers with the first difference in address order.
FlashReport VerifyFirmwareImage(LoaderCommands& commands, const std::string& imagePath,
                                const FlashObserver& observer = {});

// Reads kBackupSpans and saves them to `path` as BackupFileText writes
// them, under `header` with the data's digest filled in. The file replaces
// `path` only once it is complete; on any failure `path` is left as it was.
FlashReport BackupFlash(LoaderCommands& commands, const std::string& path, const BackupHeader& header,
                        const FlashObserver& observer = {});

// Which of a backup's spans a restore writes.
enum class RestoreParts {
  kAll,           // kRestoreSectors: the setup record's sector and the firmware
  kFirmwareOnly,  // kFirmwareSectors alone: the box keeps its setup and configuration
};

// Programs `image` into the box: the sectors of `parts` are erased, their
// data is programmed in blocks of up to kProgramBlockBytes, and the four
// bytes at the valid marker's address go in last, so only a restore that
// programmed everything else can leave the firmware marked valid.
FlashReport RestoreFlash(LoaderCommands& commands, const BackupImage& image, const FlashObserver& observer = {},
                         RestoreParts parts = RestoreParts::kAll);

}  // namespace zev
