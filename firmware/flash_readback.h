#pragma once
// Reading the box's flash back: comparing the firmware sectors with a
// firmware image, saving the setup and firmware sectors to a backup file
// (firmware/backup_file.h), and programming such a file back as an update
// programs an image (erase, records, valid marker last). Each tells an
// observer, when given, the StatusLine point of each step it begins and its
// flash events, and returns a FlashResult: the code, the operation it
// stopped in and the address of the request that failed.

#include <algorithm>
#include <cstdint>
#include <string>

#include "firmware/backup_file.h"
#include "firmware/flash_layout.h"
#include "link/frame_codec.h"
#include "link/result_codes.h"
#include "loader/box_events.h"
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

// One request whose answer nobody needs (a read of the valid marker's four
// bytes): it gives a late answer to the request before it the chance to
// show on the line before anything depends on that request's answer. kOk,
// kLineNotClean when one showed, or the read's own failure.
ResultCode SettleLine(LoaderCommands& commands);

// Compares the box with the firmware image at `imagePath`: every byte that
// the image's data records give, with the 0xFF fill an update adds to each
// record and with the valid marker, is read back (in blocks of up to
// kMaxReadLength bytes) and compared; other bytes are not read. The image is
// checked as the update checks it, before anything is read (kBadImageFile,
// with the file and the problem, when it is refused). kOk when equal;
// kFirmwareReadBackDiffers with the first difference in address order (and
// the file). The result's sha256 is the image's as read and compared. The
// progress (Phase::kVerifyRead) is in bytes read.
FlashResult VerifyFirmwareImage(LoaderCommands& commands, const std::string& imagePath,
                                BoxObserver* observer = nullptr);

// Reads kBackupSpans and saves them to `path` as BackupFileText writes
// them, under `header` with the data's digest filled in. The file replaces
// `path` only once it is complete; on any failure `path` is left as it was.
// A file that cannot be made or written is kBadImageFile in operation kFile,
// with the problem; once written, the result's sha256 is the file's bytes'.
// The progress (Phase::kBackupRead) is in bytes read.
FlashResult BackupFlash(LoaderCommands& commands, const std::string& path, const BackupHeader& header,
                        BoxObserver* observer = nullptr);

// Which of a backup's spans a restore writes.
enum class RestoreParts {
  kAll,           // kRestoreSectors: the setup record's sector and the firmware
  kFirmwareOnly,  // kFirmwareSectors alone: the box keeps its setup and configuration
};

// Programs `image` into the box: the sectors of `parts` are erased, their
// data is programmed in blocks of up to kProgramBlockBytes, and the four
// bytes at the valid marker's address go in last, so only a restore that
// programmed everything else can leave the firmware marked valid.
// The progress (Phase::kRestoreProgram) is in sectors erased, then in blocks
// programmed.
FlashResult RestoreFlash(LoaderCommands& commands, const BackupImage& image, BoxObserver* observer = nullptr,
                         RestoreParts parts = RestoreParts::kAll);

}  // namespace zev
