#pragma once
// verify, backup FILE and restore FILE: the flash commands the window has no
// buttons for, on a connected session. Each reports through the observer as
// the other procedures do (StatusLine points naming their file, progress of
// its flash step as numbers) and returns one outcome; the restore question
// is the front end's to answer.

#include <functional>
#include <string>

#include "firmware/flash_readback.h"
#include "loader/box_events.h"
#include "loader/box_session.h"

namespace zev {

// Compares the box's firmware sectors with the newest firmware image in the
// maintenance directory. Fails at kFindImage or kImageFile (file problems),
// kCompare (the first difference in the record), or a flash step.
Outcome VerifyBox(BoxSession& session, BoxObserver& observer);

// Saves the setup and firmware sectors as S-records in `file` (written whole
// or not at all), under `header`.
Outcome BackupBox(BoxSession& session, const std::string& file, const BackupHeader& header, BoxObserver& observer);

struct RestoreInput {
  std::string file;
  // The connected box's serial number: the file's header must name it.
  std::string boxSerial;
  // A file without a backup header, or the backup of another box, may be
  // restored (after the question).
  bool otherBox = false;
  // Asked before anything is erased; true to go on. Unset: No.
  std::function<bool(const std::string& question)> confirm;
};

// Reads the backup file once, checks whose it is, asks, then erases those
// sectors and programs the file back, the valid marker last.
Outcome RestoreBox(BoxSession& session, const RestoreInput& input, BoxObserver& observer);

}  // namespace zev
