#pragma once
// Reading the box's flash back: comparing the firmware sectors with a
// firmware image, saving the setup and firmware sectors to an S-record file,
// and programming such a file back as an update programs an image (erase,
// records, valid marker last). No UI here: progress goes out as numbers, and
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

struct FlashSpan {
  uint32_t address;
  uint32_t length;
  constexpr uint64_t End() const { return uint64_t{address} + length; }
};

// What a backup saves and a restore may write: the setup record's sector and
// the three firmware sectors, which lie one behind the other. The tool knows
// sectors only by where they start: each reaches to the next start it knows,
// and the last firmware sector is taken to be as large as the two before it.
constexpr FlashSpan kBackupSpans[2] = {
    {kSetupSector, kSpareSector1 - kSetupSector},
    {kFirmwareSector0, 3 * (kFirmwareSector1 - kFirmwareSector0)},
};
static_assert(kFirmwareSector2 - kFirmwareSector1 == kFirmwareSector1 - kFirmwareSector0);
// Erased by a restore, in this order: whatever the file holds, every sector
// a backup covers, because a backup leaves erased bytes out of the file.
constexpr uint32_t kRestoreSectors[4] = {kSetupSector, kFirmwareSector0, kFirmwareSector1, kFirmwareSector2};

// The most data bytes in one record of a backup file.
constexpr uint32_t kBackupRecordBytes = 32;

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

// What a backup file's header says: which program wrote it, which box it
// was taken of and when. The spans it saved are always kBackupSpans.
struct BackupHeader {
  std::string program;  // "zevlink-cli"
  std::string version;  // the program's version, "1.02"
  std::string serial;   // the box's serial number, as the loader sent it
  std::string time;     // when the backup was taken, UTC: "2026-12-13T06:00:00Z"
  // BackupDataSha256 of the data saved; empty in a header of an earlier
  // version, which did not give it. BackupFlash fills it in.
  std::string dataSha256 = {};
};

// The header's text (docs/backup.md):
//   zevlink-backup/1 program=zevlink-cli version=1.02 SN=12345678
//   time=2026-12-13T06:00:00Z spans=01008000+4000,01040000+C0000
//   data_sha256=<64 lower-case hexadecimal digits>
// on one line, fields apart by one space (data_sha256 only when given). In the values, every byte that is
// not printable ASCII, a space or '%' is written as %XX (two upper-case
// hexadecimal digits), so a serial number of any bytes survives unchanged.
std::string BackupHeaderText(const BackupHeader& header);
// `when` as the header's time: ISO 8601 in UTC, to the second.
std::string BackupTimeText(std::time_t when);
// The SHA-256 (lower-case hex) of a backup's data: every byte of each of
// kBackupSpans in ascending address order, whole, with the bytes the file
// does not give as the erased 0xFF they are in the box after restore's
// erase. A backup computes it over the bytes it read, a restore over the
// bytes it would program, so the two agree whatever records the file uses.
std::string BackupDataSha256(const std::vector<uint8_t> (&bytes)[std::size(kBackupSpans)]);
// A header value as it stands in the text, %XX escapes and all: the form to
// show a serial number in (it cannot hold a control character).
std::string BackupHeaderValueText(const std::string& value);

// Reads kBackupSpans and saves them to `path` as S-records: S0 records with
// the header's text (at most kBackupHeaderRecordBytes bytes each, in order),
// S3 records of at most kBackupRecordBytes data bytes each (4-byte words
// that read 0xFF at either end of a record are left out, and so are records
// that would hold nothing else), and an S7 end record. The file replaces
// `path` only once it is complete; on any failure `path` is left as it was.
FlashReport BackupFlash(LoaderCommands& commands, const std::string& path, const BackupHeader& header,
                        const FlashObserver& observer = {});
constexpr uint32_t kBackupHeaderRecordBytes = 64;

// A backup file as read, once, into memory and checked: restore programs
// these bytes and never goes back to the file, so a file that changes on
// disk while the box is erased cannot change what goes into it.
struct BackupImage {
  // The file's header; nullopt for a file whose S0 records (if any) are
  // not a backup header of this format, such as one written by a zevlink
  // before the header named the box.
  std::optional<BackupHeader> header;
  // The bytes the file gives for each of kBackupSpans; bytes it does not
  // give stay erased (0xFF).
  std::vector<uint8_t> bytes[std::size(kBackupSpans)];
  // The SHA-256 (lower-case hex) of the file's bytes as they were read, set
  // once the file was read to its end (also when it is then refused).
  std::optional<std::string> fileSha256;
};

// Reads and checks the backup file at `path`: every line one well-formed
// S-record (S0 records only at the start, then S1 to S3, S5, S6, and a
// closing S7 to S9 as its last line), its data inside kBackupSpans and no
// byte given twice; a header that claims this format must be whole and
// name kBackupSpans and a real UTC time, and its data_sha256, when it gives
// one, must be the data's; and the firmware must not be the valid marker alone,
// which would mark an empty firmware valid. False with `problem` in words
// when the file is not one restore may program.
bool ReadBackupFile(const std::string& path, BackupImage& image, std::string& problem);

// Whose backup an image is, compared with the connected box's serial number.
enum class BackupOrigin {
  kThisBox,   // the header names this box
  kOtherBox,  // the header names another box (or one of the two serial numbers is empty)
  kUnknown,   // no header
};
BackupOrigin OriginOf(const BackupImage& image, const std::string& boxSerial);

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

// True when the firmware span holds nothing but erased bytes.
bool HoldsNoFirmware(const BackupImage& image);

}  // namespace zev
