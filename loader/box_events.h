#pragma once
// What the procedures on a box report while they run and when they end, as
// values: the StatusLine points they pass, their flash work as events with
// its progress as numbers, the notices a front end shows before the work
// goes on, the stretches that keep the user waiting, a lost connection, how
// a piece of flash work ended, and one failure record. Front ends turn these
// into texts through one table (procedures/event_texts.h); no procedure
// formats a text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "link/result_codes.h"

namespace zev {

// The StatusLine points of the commands, in the order they can come.
enum class Status {
  kCleared,
  kConnecting,
  kConnectPassed,
  kConnectFailed,
  kReadingVersions,
  kReadingVersionsPassed,
  kReadingVersionsFailed,
  kFirmwareErasing,
  kFirmwareEraseFailed,
  kFirmwareProgramming,
  kFirmwareVerifying,
  kFirmwareProgramPassed,
  kFirmwareProgramFailed,
  kLogicReadingFile,
  kLogicErasing,
  kLogicProgramming,
  kLogicVerifying,
  kUpdatePassed,
  kUpdateFailed,
  kErasing,
  kErasingSectors,
  kErasePassed,
  kEraseFailed,
  kWritingSetup,
  kSetupPassed,
  kSetupFailed,
  kStartingFirmware,
  // Verify, backup and restore; those with a file name it in the point.
  kVerifyNoImage,
  kVerifyReading,
  kVerifyMatches,  // the file, and the firmware version it carries
  kVerifyDiffers,
  kVerifyBadImage,
  kVerifyReadFailed,
  kBackupReading,
  kBackupReadFailed,
  kBackupWriting,
  kBackupWritePassed,
  kBackupWriteFailed,
  kRestoreReadingFile,
  kRestoreBadFile,
  kRestoreNoHeader,
  kRestoreOtherBox,
  kRestoreDeclined,
  kRestoreErasing,
  kRestoreEraseFailed,
  kRestoreProgramming,
  kRestoreProgramPassed,
  kRestoreProgramFailed,
};

// A StatusLine point, with the file (and version) it speaks of where it
// speaks of one.
struct StatusPoint {
  StatusPoint(Status s) : status(s) {}  // NOLINT: a point is most often just its status
  StatusPoint(Status s, std::string f, uint16_t v = 0) : status(s), file(std::move(f)), version(v) {}
  Status status;
  std::string file;
  uint16_t version = 0;
};

// A stretch of a command's flash work that reports how far it got: it
// picks the progress text a front end shows.
enum class Phase {
  kFirmwareProgram,  // done: file position reached, total: file size
  kLogicProgram,     // done: rows programmed (or the row that failed), total: 134
  kLogicVerify,      // done: rows read back, total: 134
  // The flash steps of verify, backup and restore: bytes read, blocks
  // programmed. Each step begins with its kStarted event.
  kVerifyRead,
  kBackupRead,
  kRestoreProgram,
};

// What flash work an event or a result speaks of, in the box's flash or in
// its logic device.
enum class FlashOperation {
  // Before and after the flash requests: reading and checking what the work
  // comes from (its file; the logic device's ISP mode and type), or writing
  // the file it goes to.
  kFile,
  kErase,     // EraseSector, EraseLogic
  kProgram,   // ProgramMemory of data, ProgramLogicRow
  kReadBack,  // ReadMemory, ReadLogicRow: reading back and comparing
  kMarker,    // the firmware's valid marker, the logic device's signature
};

enum class FlashPhase { kStarted, kProgress, kFinished, kFailed };

// One report of flash work, in the order it happens.
struct FlashEvent {
  Phase stretch;
  FlashOperation operation;
  FlashPhase phase;
  // kFailed: the failing request's address (the row, for the logic device).
  uint32_t address = 0;
  // kProgress: units done (bytes, blocks, rows, the file position) of total.
  uint64_t done = 0;
  uint64_t total = 0;
};

// What a front end shows and has acknowledged before the work goes on (a
// message box in the window, a line on standard error elsewhere).
enum class NoticeKind {
  kCannotConnect,
  kNoZev5,
  kCommunicationFailed,
  kFirmwareUpdateFailed,
  kTransferFailed,
  kUnknownLogicDevice,
  kProgrammedVerifyFailed,
  kErasedVerifyFailed,
  kUesVerifyFailed,
  kJedecCannotOpen,
  kJedecNoMarker,
  kJedecBadRow,
  // The file's fuse or transmission checksum is not its content's (the
  // detail names which, expected and found).
  kJedecChecksum,
  // The port's device went away, where no notice of the command's own says so.
  kConnectionLost,
  // The backup file to restore (the detail) gives no digest of its data, so
  // a damaged file cannot be told from a good one.
  kBackupUnchecked,
};

struct Notice {
  NoticeKind kind;
  // More than the notice's own words, where the front end shows it below
  // them (why a port could not be opened).
  std::string detail;
};

// The step of a command that failed, so that a front end can name it.
enum class Step {
  kNone,
  kSettings,          // a setting was refused before anything was sent
  kOpenPort,          // the serial port could not be opened
  kNegotiation,       // the port opened, but no line speed could be agreed
  kIdentify,          // reading the box's versions and serial number
  kNoLoader,          // the box answered with loader version 0
  kFirmwareFile,      // the image file is missing or not acceptable
  kFirmwareErase,
  kFirmwareProgram,
  kFirmwareReadBack,  // reading the programmed image back before the valid marker
  kLogicFile,         // the JEDEC file is missing or malformed
  kLogicIsp,
  kLogicDevice,
  kLogicErase,
  kLogicProgram,
  kLogicVerify,
  kFlashErase,        // the Erase command's flash sectors
  kSetup,             // Transmit's setup record and stored files
  // Verify, backup and restore.
  kFindImage,         // no firmware image to compare with
  kImageFile,         // the image is not usable
  kCompare,           // the box differs from the image (the file and the first difference)
  kBackupWrite,       // writing the backup file
  kBackupCheck,       // the backup is not this box's (or says not whose)
  kBackupFile,        // the backup file cannot be restored
  kFlashRead,         // ReadMemory at the address
  kSectorErase,       // EraseSector at the address
  kFlashProgram,      // ProgramMemory at the address
  kMarkerProgram,     // the valid marker at the address
  kFlashWork,         // another flash request at the address
  // The port's device went away (the failure's lostDuring says in which
  // step, its detail names the device and the cause).
  kConnectionLost,
};

// How a command failed: the first failure, the one that stopped it.
struct Failure {
  Step step = Step::kNone;
  // For kConnectionLost: the step that was under way.
  Step lostDuring = Step::kNone;
  // The step's ResultCode; 0 when the failure has no code (a refused
  // setting, a box that answers with loader version 0). The logic steps
  // have codes of their own.
  ResultCode code = kOk;
  // Under a step's own code: the loader command's code that made it fail,
  // when one did (kNoAnswer, kInterrupted, ...).
  ResultCode cause = kOk;
  // A maintenance, configuration, register or backup file was missing or
  // not acceptable.
  bool fileProblem = false;
  // The file concerned, where there is one.
  std::string file;
  // Where in the box or the file, when known.
  std::optional<uint32_t> address;
  std::optional<int> row;
  std::optional<uint64_t> line;
  // Where the box differs from an image: the byte expected and the one found.
  std::optional<uint8_t> expected, found;
  // The user answered No to the question before the work.
  bool declined = false;
  // kSettings: the words the front end refused the setting with ("Invalid
  // IP address!"), as it showed them.
  std::string refusal;
  // The system's own words on the failure (why a port did not open, why a
  // file could not be used); empty when there are none.
  std::string detail;
  // The system's error number behind a port that did not open or went away
  // (errno, GetLastError()); 0 when the system gave none (a USB adapter
  // that is pulled out may just end its reads).
  long osError = 0;
};

// Where flash first differs from what it should hold.
struct FlashDifference {
  uint32_t address = 0;
  uint8_t expected = 0;
  uint8_t found = 0;
};

// How a piece of flash work ended: the firmware update, verify, backup,
// restore and each step of the logic device's. The procedures make a
// command's Failure of it (procedures/flash_failure.h).
struct FlashResult {
  // kOk; otherwise what failed: a loader command's code, or the work's own
  // (kBadImageFile, kFirmwareReadBackDiffers, the logic steps' codes).
  ResultCode code = kOk;
  // Under a code of the work's own: the loader command's code that made it
  // fail, when one did.
  ResultCode cause = kOk;
  // The operation under way when the work ended.
  FlashOperation operation = FlashOperation::kFile;
  // The failing request's address (EraseSector, ProgramMemory, ReadMemory),
  // where the work names one.
  std::optional<uint32_t> address;
  // The logic device's row at work when it failed.
  std::optional<int> row;
  // Where the box differs from what was programmed or compared.
  std::optional<FlashDifference> difference;
  // A file that cannot be used or written: its path (empty when only its
  // kind is known), the line, and what is wrong, in words.
  std::string file;
  uint64_t line = 0;
  std::string problem;
  // The SHA-256 (lower-case hex) of the file the work read and used (an
  // image, set also when the work failed later) or wrote (a backup).
  std::optional<std::string> sha256;
  // The logic steps: what a front end shows when the step failed.
  NoticeKind notice = NoticeKind::kCommunicationFailed;

  bool Passed() const { return code == kOk; }
};

// A file a procedure read once and worked from: its path and the SHA-256
// of the bytes it read; both empty when it read none.
struct FileUsed {
  std::string path;
  std::string sha256;
};

// The configuration and register-file images Transmit stores in the box's
// flash when it has no configuration host: how many bytes each holds and
// their SHA-256 (lower-case hexadecimal), of the copies read once and
// programmed.
struct StoredConfiguration {
  size_t configBytes = 0, registerBytes = 0;
  std::string configSha256, registerSha256;
};

struct Outcome {
  bool passed = false;
  Failure failure;
  // The firmware image programmed or compared and the logic file
  // programmed, as read; set also when the work from them failed later.
  FileUsed firmwareImage;
  FileUsed logicFile;
  // Transmit without a configuration host: the images it stores, once they
  // were read and accepted (also when programming them failed later).
  std::optional<StoredConfiguration> storedConfiguration;

  static Outcome Pass() {
    Outcome o;
    o.passed = true;
    return o;
  }

  // Keeps the first failure: later ones come from handing the box back.
  // True when this one became the command's, so that the caller adds where
  // it was found.
  bool Fail(Step step, ResultCode code, ResultCode cause = kOk, bool fileProblem = false) {
    passed = false;
    if (failure.step != Step::kNone) return false;
    if (code == kConnectionLost || cause == kConnectionLost) {
      // Whatever the step would have said of itself, it did not fail: the
      // port went away under it.
      failure.step = Step::kConnectionLost;
      failure.lostDuring = step;
      failure.code = kConnectionLost;
      return true;
    }
    failure.step = step;
    failure.code = code;
    failure.cause = cause;
    failure.fileProblem = fileProblem;
    return true;
  }
};

// The port's device went away: the device and the cause in words
// ("/dev/ttyUSB0: the device was removed (read: end of file)"), and the
// system's error number behind it (0 when it gave none).
struct ConnectionLoss {
  std::string text;
  long osError = 0;
};

// Told everything a procedure reports, in order, on the procedure's thread.
// Every member has a do-nothing default, so an observer takes what it uses.
class BoxObserver {
 public:
  virtual ~BoxObserver() = default;
  virtual void OnStatus(const StatusPoint&) {}
  virtual void OnFlash(const FlashEvent&) {}
  // Shown and acknowledged before this returns.
  virtual void OnNotice(const Notice&) {}
  // The user is kept waiting from true to false (the window's wait cursor);
  // the calls nest.
  virtual void OnBusy(bool) {}
  // Connect's round `attempt` of `attempts` begins.
  virtual void OnConnectAttempt(int /*attempt*/, int /*attempts*/) {}
  // The box's versions and serial number were read, and the procedure's
  // identity holds them now.
  virtual void OnIdentityRead() {}
  // The port's device went away (an adapter pulled out): told once, when the
  // link first notices, before the failure it causes is reported.
  virtual void OnConnectionLost(const ConnectionLoss&) {}
};

// Tells an observer (none when null) of one stretch's flash work.
class FlashEvents {
 public:
  FlashEvents(BoxObserver* observer, Phase stretch) : m_observer(observer), m_stretch(stretch) {}
  void Started(FlashOperation operation) const { Tell({m_stretch, operation, FlashPhase::kStarted}); }
  void Progress(FlashOperation operation, uint64_t done, uint64_t total) const {
    Tell({m_stretch, operation, FlashPhase::kProgress, 0, done, total});
  }
  void Finished(FlashOperation operation) const { Tell({m_stretch, operation, FlashPhase::kFinished}); }
  void Failed(FlashOperation operation, uint32_t address = 0) const {
    Tell({m_stretch, operation, FlashPhase::kFailed, address});
  }
  BoxObserver* Observer() const { return m_observer; }

 private:
  void Tell(const FlashEvent& event) const {
    if (m_observer != nullptr) m_observer->OnFlash(event);
  }
  BoxObserver* m_observer;
  Phase m_stretch;
};

// The observer is told the user waits from here to the end of the scope.
class BusyScope {
 public:
  explicit BusyScope(BoxObserver& observer) : m_observer(observer) { m_observer.OnBusy(true); }
  ~BusyScope() { m_observer.OnBusy(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  BoxObserver& m_observer;
};

}  // namespace zev
