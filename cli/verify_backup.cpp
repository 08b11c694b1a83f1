#include "cli/verify_backup.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "firmware/flash_readback.h"
#include "firmware/maintenance_files.h"
#include "loader/version_codes.h"
#include "link/result_codes.h"
#include "loader/loader_commands.h"
#include "resources/product_version.h"

namespace zev::cli {

namespace {

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

std::string Hex8(uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
  return text;
}

// Shows "<title> ... ( n% )" whenever the whole percentage changes, as the
// firmware update shows its progress: a step starts at 0 without showing it.
class ProgressLine {
 public:
  explicit ProgressLine(const FlashTexts& texts) : m_texts(texts) {}
  void Start(const std::string& title) {
    m_title = title;
    m_percent = 0;
    m_texts.status(title);
  }
  void Show(uint64_t done, uint64_t total) {
    if (m_title.empty()) return;
    const unsigned percent = total == 0 ? 100u : static_cast<unsigned>(done * 100 / total);
    if (percent == m_percent) return;
    m_percent = percent;
    const std::string text = m_title + " ( " + std::to_string(percent) + "% )";
    if (m_texts.progress) {
      m_texts.progress(text, m_title, static_cast<int>(percent));
    } else {
      m_texts.status(text);
    }
  }
  // No progress is shown for a step without a title.
  void Quiet() { m_title.clear(); }

 private:
  const FlashTexts& m_texts;
  std::string m_title;
  unsigned m_percent = 0;
};

CommandOutcome Passed() {
  CommandOutcome o;
  o.passed = true;
  return o;
}

CommandOutcome LoaderFailure(const FlashReport& report, const std::string& step) {
  CommandOutcome o;
  o.exitCode = kExitFailed;
  o.resultCode = report.result;
  o.reason = ResultCodeMeaning(report.result);
  o.step = step;
  return o;
}

CommandOutcome FileFailure(const FlashReport& report, const std::string& step) {
  CommandOutcome o;
  o.exitCode = kExitBadFile;
  o.reason = report.fileProblem;
  o.step = step;
  o.detail = report.fileProblem;
  return o;
}

// What failed, in the words of the step it failed in.
std::string StepAt(const FlashReport& report) {
  switch (report.step) {
    case FlashStep::kRead: return "reading flash at " + Hex32(report.address);
    case FlashStep::kErase: return "erasing the sector at " + Hex32(report.address);
    case FlashStep::kProgram: return "programming flash at " + Hex32(report.address);
    case FlashStep::kMarker: return "programming the valid marker at " + Hex32(report.address);
    default: return "working on flash at " + Hex32(report.address);
  }
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

CommandOutcome Verify(LoaderCommands& commands, const FlashTexts& texts) {
  const VersionCode newest = FindNewestVersion(kFirmwareBaseName);
  if (newest == 0 || newest > 255) {
    CommandOutcome o;
    o.exitCode = kExitBadFile;
    o.step = "finding the firmware image";
    const std::string dir = MaintenanceDirectory();
    o.reason = o.detail = std::string("no firmware image: looked for ") + kFirmwareBaseName +
                          ".nnn (nnn three digits from 001 to 255) in " +
                          (dir.empty() ? std::string("the program's directory") : dir);
    texts.status("Verify: no firmware image to compare with!");
    return o;
  }
  const std::string path = MaintenanceFilePath(kFirmwareBaseName, newest);
  const std::string name = FileName(path);
  ProgressLine progress(texts);
  FlashObserver observer;
  observer.onStep = [&](FlashStep step) {
    if (step == FlashStep::kRead) progress.Start("Verify: Reading Flash ...");
  };
  observer.onProgress = [&](uint64_t done, uint64_t total) { progress.Show(done, total); };
  const FlashReport report = VerifyFirmwareImage(commands, path, observer);

  if (report.result == kOk) {
    texts.status("Verify: Flash matches " + name + " (firmware " + VersionText(newest) + ")");
    return Passed();
  }
  if (report.difference) {
    texts.status("Verify: Flash differs from " + name + "!");
    CommandOutcome o;
    o.exitCode = kExitFailed;
    o.step = "comparing flash with " + path;
    o.reason = o.detail = "the box differs from the image: first difference at " +
                          Hex32(report.difference->address) + ": expected " + Hex8(report.difference->expected) +
                          ", found " + Hex8(report.difference->found);
    return o;
  }
  if (report.result == kBadImageFile) {
    texts.status("Verify: " + name + " is not a usable firmware image!");
    return FileFailure(report, "reading the firmware image");
  }
  texts.status("Verify: Reading Flash ... failed!");
  return LoaderFailure(report, StepAt(report));
}

CommandOutcome Backup(LoaderCommands& commands, const FlashCommandInput& input, const FlashTexts& texts) {
  const std::string& file = input.file;
  ProgressLine progress(texts);
  FlashObserver observer;
  observer.onStep = [&](FlashStep step) {
    if (step == FlashStep::kRead) progress.Start("Backup: Reading Flash ...");
    if (step == FlashStep::kWrite) {
      progress.Quiet();
      texts.status("Backup: Writing " + file + " ...");
    }
  };
  observer.onProgress = [&](uint64_t done, uint64_t total) { progress.Show(done, total); };
  const BackupHeader header{"zevlink-cli", res::ProductVersion(), input.boxSerial, BackupTimeText(std::time(nullptr))};
  const FlashReport report = BackupFlash(commands, file, header, observer);
  if (report.result == kOk) {
    texts.status("Backup: Writing " + file + " ... passed!");
    return Passed();
  }
  if (report.step == FlashStep::kWrite) {
    texts.status("Backup: Writing " + file + " ... failed!");
    return FileFailure(report, "writing the backup file");
  }
  texts.status("Backup: Reading Flash ... failed!");
  return LoaderFailure(report, StepAt(report));
}

// A backup restore will not take for the box connected: exit 4, nothing erased.
CommandOutcome NotForThisBox(const std::string& reason) {
  CommandOutcome o;
  o.exitCode = kExitBadFile;
  o.step = "checking the backup file";
  o.reason = o.detail = reason;
  return o;
}

std::string BoxText(const std::string& serial) { return "box SN " + BackupHeaderValueText(serial); }

CommandOutcome Restore(LoaderCommands& commands, const FlashCommandInput& input, const FlashTexts& texts) {
  const std::string& file = input.file;
  texts.status("Restore: Reading " + file + " ...");
  // Read once: what is checked here, and asked about, is what goes into the box.
  BackupImage image;
  std::string problem;
  if (!ReadBackupFile(file, image, problem)) {
    texts.status("Restore: " + file + " is not a backup file that can be restored!");
    FlashReport report;
    report.result = kBadImageFile;
    report.fileProblem = problem;
    return FileFailure(report, "reading the backup file");
  }

  const BackupOrigin origin = OriginOf(image, input.boxSerial);
  const std::string connected = BoxText(input.boxSerial);
  const std::string taken =
      image.header ? BoxText(image.header->serial) + " taken " + BackupHeaderValueText(image.header->time) : std::string();
  const char* const anyway = ": give --other-box to restore it all the same";
  if (origin == BackupOrigin::kUnknown && !input.otherBox) {
    texts.status("Restore: " + file + " does not say which box it is the backup of!");
    return NotForThisBox(file + " has no backup header naming the box and the time it was taken (not written by backup, "
                                "or by an earlier version)" + anyway);
  }
  if (origin == BackupOrigin::kOtherBox && !input.otherBox) {
    texts.status("Restore: " + file + " is the backup of another box!");
    return NotForThisBox(file + " is the backup of " + taken + ", not of the connected " + connected + anyway);
  }

  std::string question;
  switch (origin) {
    case BackupOrigin::kThisBox: question = "Restore the backup of " + taken + " ?"; break;
    case BackupOrigin::kOtherBox: question = "Restore the backup of " + taken + " into " + connected + " ?"; break;
    case BackupOrigin::kUnknown:
      question = "Restore " + file + ", which has no backup header (box and time unknown), into " + connected + " ?";
      break;
  }
  if (!input.confirm || !input.confirm(question)) {
    texts.status("Restore: declined, nothing was erased");
    CommandOutcome o;
    o.exitCode = kExitFailed;
    o.reason = "Restore was declined; nothing was erased";
    return o;
  }

  ProgressLine progress(texts);
  FlashObserver observer;
  observer.onStep = [&](FlashStep step) {
    switch (step) {
      case FlashStep::kErase:
        progress.Quiet();
        texts.status("Restore: Erasing Flash ...");
        break;
      case FlashStep::kProgram: progress.Start("Restore: Programming Flash ..."); break;
      default: break;
    }
  };
  observer.onProgress = [&](uint64_t done, uint64_t total) { progress.Show(done, total); };
  const FlashReport report = RestoreFlash(commands, image, observer);
  if (report.result == kOk) {
    texts.status("Restore: Programming Flash ... passed!");
    return Passed();
  }
  texts.status(report.step == FlashStep::kErase ? "Restore: Erasing Flash ... failed!"
                                          : "Restore: Programming Flash ... failed!");
  return LoaderFailure(report, StepAt(report));
}

}  // namespace

bool IsFlashCommand(Command command) {
  return command == Command::kVerify || command == Command::kBackup || command == Command::kRestore;
}

CommandOutcome RunFlashCommand(BoxSession& session, Command command, const FlashCommandInput& input,
                               const StatusLineFn& status, const ProgressLineFn& progress) {
  FlashTexts show;
  show.status = [&status](const std::string& text) {
    if (status) status(text);
  };
  show.progress = progress;
  switch (command) {
    case Command::kVerify: return Verify(session.Commands(), show);
    case Command::kBackup: return Backup(session.Commands(), input, show);
    case Command::kRestore: return Restore(session.Commands(), input, show);
    default: break;
  }
  CommandOutcome o;
  o.exitCode = kExitFailed;
  o.reason = std::string(CommandName(command)) + " is not a flash command";
  return o;
}

}  // namespace zev::cli
