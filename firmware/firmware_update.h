#pragma once
// The firmware update: the image "ZVFWIMG5.<digits>" is read and checked
// (firmware/firmware_image.h), the three firmware sectors are erased, every
// data record is programmed (one request per record, or contiguous records
// merged into blocks on request), and the valid marker goes in last.

#include <cstdint>
#include <string>

// The images are the maintenance files kFirmwareBaseName.
#include "loader/box_events.h"
#include "firmware/maintenance_files.h"
#include "firmware/firmware_image.h"
#include "firmware/flash_readback.h"
#include "link/result_codes.h"

namespace zev {

class LoaderCommands;

constexpr const char* kFirmwareBaseName = "ZVFWIMG5";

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
  // Read the programmed image back and compare it before the valid marker
  // goes in, always. Without it the image is read back only when the line
  // showed a sign of answers that cannot be trusted (kLineNotClean) after
  // the last record; a box answer that never arrives at all shows no sign.
  bool verify = false;
};

// Programs the image at `imagePath` (a maintenance file the front end found).
// kOk when every record and the marker were programmed; kBadImageFile when
// the file cannot be opened, any line is bad or any record would program
// outside the firmware sectors or over the valid marker (then nothing has
// been erased, the StatusLine is unchanged, and the result's file, line and
// problem say why; the file is empty when no version's file could be
// named); kFirmwareReadBackDiffers when the read-back (of the image, or of
// the valid marker once it is programmed) found the flash unlike the image,
// with the first differing byte; kLineNotClean when it did so after the
// line showed stale answers; otherwise the code of the first EraseSector,
// ProgramMemory or ReadMemory call that failed. The result's operation is
// the one the update was in when it returned (kMarker: programming or
// reading the marker; kReadBack: the marker or the image read back unlike
// the image). The image file is read once, before anything is erased, and
// programmed from that copy; the result's sha256 is that copy's once it was
// accepted. `observer`, when given, is told the StatusLine points and the
// flash events of Phase::kFirmwareProgram: the progress is the file position
// after each record (or block) of the file's size.
FlashResult UpdateFirmware(LoaderCommands& commands, const std::string& imagePath, BoxObserver* observer,
                           const FirmwareUpdateOptions& options = {});

}  // namespace zev
