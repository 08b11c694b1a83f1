#include "cli/outcome.h"

#include "link/result_codes.h"

namespace zev::cli {

namespace {

bool Shown(const CommandObservation& seen, const std::string& text) {
  for (const auto& b : seen.boxes) {
    if (b.text == text) return true;
  }
  return false;
}

bool StatusSeen(const CommandObservation& seen, const std::string& text) {
  for (const auto& s : seen.statusTexts) {
    if (s == text) return true;
  }
  return false;
}

bool StatusStartsWith(const CommandObservation& seen, const std::string& prefix) {
  for (const auto& s : seen.statusTexts) {
    if (s.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

std::string LastStatus(const CommandObservation& seen) {
  return seen.statusTexts.empty() ? std::string() : seen.statusTexts.back();
}

CommandOutcome WithCode(int exitCode, int code) { return {false, exitCode, code, ResultCodeMeaning(code)}; }

CommandOutcome Because(int exitCode, std::string reason) { return {false, exitCode, std::nullopt, std::move(reason)}; }

// A data exchange that refused a field stops Connect and Transmit before
// they show anything of their own.
std::optional<CommandOutcome> RefusedSetting(const CommandObservation& seen, int exitCode) {
  for (const auto& b : seen.boxes) {
    if (IsDataExchangeMessage(b.text)) return Because(exitCode, "a setting was refused: " + b.text);
  }
  return std::nullopt;
}

// Transact gives up with -3001 when three attempts get no well-formed answer;
// a command whose last request went unanswered ended that way.
std::optional<CommandOutcome> Unanswered(const CommandObservation& seen, int exitCode) {
  if (seen.link.lastUnanswered) return WithCode(exitCode, kNoAnswer);
  return std::nullopt;
}

CommandOutcome Connect(const CommandObservation& seen) {
  if (LastStatus(seen) == "Connecting to ZEV Loader passed!") return {true, kExitPassed, std::nullopt, {}};
  if (auto r = RefusedSetting(seen, kExitNoConnection)) return *r;
  if (Shown(seen, "There is no ZEV5 connected!")) {
    return Because(kExitNoConnection, "the box answered but reported no loader (loader version 0)");
  }
  if (Shown(seen, "Cannot connect to ZEV loader!")) {
    // Every attempt sends at least a Hello once the port is open, so a silent
    // wire means the port itself could not be opened.
    if (seen.link.framesSent == 0 && seen.link.bytesSentRaw == 0) return WithCode(kExitNoConnection, kPortError);
    if (seen.link.framesReceived == 0) return WithCode(kExitNoConnection, kNoAnswer);
    return Because(kExitNoConnection, "the box answered, but no connection could be made with it");
  }
  return Because(kExitNoConnection, "the dialog did not connect");
}

CommandOutcome Current(const CommandObservation& seen) {
  if (LastStatus(seen) == "Reading current versions passed!") return {true, kExitPassed, std::nullopt, {}};
  if (auto r = Unanswered(seen, kExitFailed)) return *r;
  return Because(kExitFailed, "the box's identity could not be read");
}

CommandOutcome Update(const CommandObservation& seen) {
  if (seen.buttonDisabled) {
    // Update is offered whenever a version differs: disabled means there is nothing to bring up to date.
    return {true, kExitPassed, std::nullopt, {}};
  }
  if (LastStatus(seen) == "Updating firmware and logic passed!") return {true, kExitPassed, std::nullopt, {}};
  if (Shown(seen, "Firmware update failed!") && !StatusStartsWith(seen, "Firmware: ")) {
    // The image is checked whole before anything is erased or shown.
    return WithCode(kExitBadFile, kBadImageFile);
  }
  for (const char* text : {"Logic: Cannot open JEDEC file!", "Logic: Illegal JEDEC file format!",
                           "Illegal JEDEC file format!"}) {
    if (Shown(seen, text)) return Because(kExitBadFile, std::string("the logic file is missing or malformed: ") + text);
  }
  if (auto r = Unanswered(seen, kExitFailed)) return *r;
  if (StatusSeen(seen, "Firmware: Erasing Flash ... failed!")) return WithCode(kExitFailed, kEraseFailed);
  if (StatusSeen(seen, "Firmware: Programming Flash ... failed!")) return WithCode(kExitFailed, kProgramFailed);
  for (const auto& b : seen.boxes) {
    if (b.text.rfind("Logic: ", 0) == 0) return Because(kExitFailed, b.text);
  }
  return Because(kExitFailed, "the box's identity could not be read after the update");
}

CommandOutcome Erase(const CommandObservation& seen) {
  if (seen.declined) return Because(kExitFailed, "Erase was declined; nothing was erased");
  if (LastStatus(seen) == "Erasing Flash and EPLD passed!") return {true, kExitPassed, std::nullopt, {}};
  if (auto r = Unanswered(seen, kExitFailed)) return *r;
  for (const auto& b : seen.boxes) {
    if (b.text.rfind("Logic: ", 0) == 0) return Because(kExitFailed, b.text);
  }
  // The logic part showed nothing, so the flash part failed, with an answer.
  if (StatusSeen(seen, "Erasing all flash sectors ...")) return WithCode(kExitFailed, kEraseFailed);
  return Because(kExitFailed, "the box could not be erased");
}

CommandOutcome Transmit(const CommandObservation& seen) {
  if (LastStatus(seen) == "Writing setup data passed") return {true, kExitPassed, std::nullopt, {}};
  if (auto r = RefusedSetting(seen, kExitFailed)) return *r;
  if (auto r = Unanswered(seen, kExitFailed)) return *r;
  return Because(kExitFailed, "the setup could not be written");
}

}  // namespace

bool IsDataExchangeMessage(const std::string& text) {
  return text == "Invalid IP address!" || text.rfind("Please enter no more than ", 0) == 0;
}

CommandOutcome ClassifyCommand(const CommandObservation& seen) {
  CommandOutcome o;
  switch (seen.command) {
    case Command::kConnect: o = Connect(seen); break;
    case Command::kCurrent: o = Current(seen); break;
    case Command::kUpdate: o = Update(seen); break;
    case Command::kErase: o = Erase(seen); break;
    case Command::kTransmit: o = Transmit(seen); break;
  }
  if (seen.dialog && !seen.buttonDisabled) {
    const CommandObservation::DialogReport& d = *seen.dialog;
    if (d.passed) return {true, kExitPassed, std::nullopt, {}};
    if (o.passed) o = Because(kExitFailed, "the dialog reported a failure");
    if (d.resultCode != 0) {
      o.resultCode = d.resultCode;
      o.reason = ResultCodeMeaning(d.resultCode);
    }
    if (seen.command == Command::kConnect) {
      o.exitCode = kExitNoConnection;
    } else if (d.fileProblem) {
      o.exitCode = kExitBadFile;
    } else if (d.resultCode != 0) {
      o.exitCode = kExitFailed;
    }
  }
  if (!o.passed && seen.buttonDisabled && seen.command != Command::kUpdate) {
    o = Because(seen.command == Command::kConnect ? kExitNoConnection : kExitFailed,
                std::string("the ") + CommandName(seen.command) + " button is not enabled");
  }
  return o;
}

std::string FailureLine(Command command, const CommandOutcome& outcome) {
  if (outcome.resultCode) return std::to_string(*outcome.resultCode) + ": " + outcome.reason;
  return std::string(CommandName(command)) + " failed: " + outcome.reason;
}

}  // namespace zev::cli
