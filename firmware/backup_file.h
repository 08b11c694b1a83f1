#pragma once
// The backup file: S-records of the setup and firmware sectors under a
// header that names the program, the box and the time (docs/backup.md).
// Writing and reading it asks the box nothing; the flash work that fills
// and empties it is firmware/flash_readback.h's.

#include <cstdint>
#include <ctime>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "firmware/flash_layout.h"

namespace zev {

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
// The most data bytes in one record of a backup file.
constexpr uint32_t kBackupRecordBytes = 32;

// The most text bytes in one S0 record of a backup file's header.
constexpr uint32_t kBackupHeaderRecordBytes = 64;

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

// The whole file for `bytes` (each of kBackupSpans, whole): S0 records with
// the header's text (at most kBackupHeaderRecordBytes bytes each, in order),
// S3 records of at most kBackupRecordBytes data bytes each (4-byte words
// that read 0xFF at either end of a record are left out, and so are records
// that would hold nothing else), and an S7 end record.
std::string BackupFileText(const BackupHeader& header, const std::vector<uint8_t> (&bytes)[std::size(kBackupSpans)]);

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

// True when the firmware span holds nothing but erased bytes.
bool HoldsNoFirmware(const BackupImage& image);


}  // namespace zev
