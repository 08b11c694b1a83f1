#pragma once
// verify, backup FILE and restore FILE: the flash commands the window has no
// buttons for, on a connected session. Each reports through the observer as
// the other procedures do (StatusLine points naming their file, progress of
// its flash step as numbers) and returns one outcome; the restore question
// is the front end's to answer.

#include <functional>
#include <optional>
#include <string>

#include "firmware/backup_file.h"
#include "firmware/maintenance_files.h"
#include "loader/box_events.h"
#include "loader/box_session.h"

namespace zev {

// Compares the box's firmware sectors with the newest firmware image of
// `files`, as the front end found it. Fails at kFindImage or kImageFile (file problems),
// kCompare (the first difference in the record), or a flash step.
Outcome VerifyBox(BoxSession& session, const MaintenanceFiles& files, BoxObserver& observer);

// Saves the setup and firmware sectors as S-records in `file` (written whole
// or not at all), under `header`. `fileSha256`, when given, gets the
// SHA-256 of the file's bytes as written (nullopt when none were).
Outcome BackupBox(BoxSession& session, const std::string& file, const BackupHeader& header, BoxObserver& observer,
                  std::optional<std::string>* fileSha256 = nullptr);

struct RestoreInput {
  std::string file;
  // The connected box's serial number: the file's header must name it.
  std::string boxSerial;
  // A file without a backup header, or the backup of another box, may be
  // restored (after the question). The box keeps its own MAC address: two
  // boxes on one network must never share one.
  bool otherBox = false;
  // Asked before anything is erased; true to go on. Unset: No.
  std::function<bool(const std::string& question)> confirm;
  // The firmware sectors alone: the box keeps its setup sector (MAC and
  // network addresses), so one backup may go into many boxes.
  bool firmwareOnly = false;
};

// Reads the backup file once, checks whose it is, asks, then erases those
// sectors and programs the file back, the valid marker last. `fileSha256`,
// when given, gets the SHA-256 of the file's bytes as they were read
// (nullopt when the file was not read to its end).
Outcome RestoreBox(BoxSession& session, const RestoreInput& input, BoxObserver& observer,
                   std::optional<std::string>* fileSha256 = nullptr);

}  // namespace zev
