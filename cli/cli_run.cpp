#include "cli/cli_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <csignal>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/field_limits.h"
#include "app/zevsetup_app.h"
#include "app/zevsetup_dlg.h"
#include "cli/audit_identity.h"
#include "cli/box_lines.h"
#include "cli/cli_run_testing.h"
#include "cli/json.h"
#include "cli/link_trace.h"
#include "cli/list_ports.h"
#include "cli/network_rules.h"
#include "cli/outcome.h"
#include "cli/settings_check.h"
#include "cli/history.h"
#include "cli/report.h"
#include "cli/record_db.h"
#include "cli/record_files.h"
#include "files/sha256.h"
#include "cli/station.h"
#include "cli/stop_note.h"
#include "cli/verify_backup.h"
#include "files/appended_line.h"
#include "files/replacement_file.h"
#include "firmware/firmware_update.h"
#include "firmware/maintenance_files.h"
#include "loader/version_codes.h"
#include "gui/framework/message_box.h"
#include "gui/framework/win_app.h"
#include "link/line_speeds.h"
#include "link/loader_link.h"
#include "link/port_names.h"
#include "loader/box_session.h"
#include "loader/loader_commands.h"
#include "loader/mac_address.h"
#include "logic/logic_steps.h"
#include "procedures/box_procedures.h"
#include "procedures/event_texts.h"
#include "resources/product_version.h"
#include "resources/resource_ids.h"
#include "setup/setup_record.h"
#include "text/ascii.h"
#include "text/terminal_text.h"
#include "text/utf8.h"
#include "text/utf8_path.h"

namespace zev::cli {

namespace res = zev::res;

// ------------------------------------------------------------ printing

void StatusPrinter::PrintProgress(const std::string& text, const std::string& phase, int percent) {
  if (m_terminal) {
    m_out << "\r\033[K" << text << std::flush;
    m_open = true;
    return;
  }
  const int tenth = percent / 10;
  if (phase == m_phase && tenth <= m_tenth) {
    // Written only if the phase ends here.
    m_owed = text != m_lastProgress ? text : std::string();
    return;
  }
  // A further step of the same phase makes the owed percentage moot; a new
  // phase first ends the one before at its last percentage.
  if (phase == m_phase) m_owed.clear();
  EndLine();
  m_phase = phase;
  m_tenth = tenth;
  m_lastProgress = text;
  m_out << text << '\n' << std::flush;
}

void StatusPrinter::Print(const std::string& text) {
  m_lastText = text;
  EndLine();
  m_phase.clear();
  m_tenth = -1;
  m_lastProgress.clear();
  m_out << text << '\n' << std::flush;
}

void StatusPrinter::ShowAttempt(int attempt, int attempts) {
  if (!m_terminal) return;
  m_out << "\r\033[K" << m_lastText << " attempt " << attempt << " of " << attempts << std::flush;
  m_open = true;
}

bool TerminalTakesEscapes(const char* term) {
  return term != nullptr && term[0] != '\0' && std::string(term) != "dumb";
}

void StatusPrinter::EndLine() {
  if (!m_owed.empty()) {
    m_out << m_owed << '\n' << std::flush;
    m_lastProgress = m_owed;
    m_owed.clear();
  }
  if (!m_open) return;
  m_out << '\n' << std::flush;
  m_open = false;
}

int AnswerEraseQuestion(bool yes, const CliIo& io) {
  return AnswerQuestion(ApplicationTitle() + ": Erase Flash and EPLD?", "erase", yes, io);
}

int AnswerQuestion(const std::string& question, const std::string& action, bool yes, const CliIo& io) {
  if (yes) {
    io.err << question << "\nzevlink-cli: answered Yes (--yes)\n" << std::flush;
    return IDYES;
  }
  if (!io.stdinIsTerminal || !io.readLine) {
    io.err << question << "\nzevlink-cli: answered No: standard input is not a terminal; give --yes to " << action
           << "\n" << std::flush;
    return IDNO;
  }
  io.err << question << " [y/N] " << std::flush;
  std::optional<std::string> line = io.readLine();
  if (!line) {
    io.err << '\n';
    return IDNO;
  }
  std::string a = *line;
  while (!a.empty() && (a.back() == ' ' || a.back() == '\r' || a.back() == '\t')) a.pop_back();
  while (!a.empty() && (a.front() == ' ' || a.front() == '\t')) a.erase(a.begin());
  return EqualsIgnoringAsciiCase(a, "y") || EqualsIgnoringAsciiCase(a, "yes") ? IDYES : IDNO;
}

// ------------------------------------------------------------ one run

namespace {

using Identity = BoxIdentity;

JsonValue VersionJson(uint16_t v) {
  if (v == 0 || v > 255) return JsonValue();
  return JsonValue(VersionText(v));
}

JsonValue TextJson(const std::string& s) { return s.empty() ? JsonValue() : JsonValue(s); }

// The maintenance file of `base` and `version` as it is now.
FileUsed FoundFile(const std::string& base, uint16_t version) {
  if (version == 0 || version > 255) return {};
  const std::string path = MaintenanceFilePath(base, version);
  return {path, Sha256OfFile(path).value_or("")};
}

JsonValue IdentityJson(const std::optional<Identity>& id) {
  if (!id) return JsonValue();
  JsonValue o = JsonValue::MakeObject();
  o.Set("loader", VersionJson(id->loader));
  o.Set("firmware", VersionJson(id->firmware));
  o.Set("logic", VersionJson(id->logic));
  o.Set("serial", TextJson(id->serial));
  o.Set("mac", TextJson(id->mac));
  return o;
}

// The newest maintenance file of `base` as `used` names it: the copy a
// command of the run read, or the file as the run found it; never the file
// as it lies on disk once the run is over, which may be another by then.
JsonValue FileJson(const std::string& base, uint16_t version, const FileUsed& used) {
  JsonValue o = JsonValue::MakeObject();
  const std::string path = !used.path.empty() ? used.path
                           : version == 0     ? std::string()
                                              : MaintenanceFilePath(base, version);
  o.Set("path", TextJson(path));
  o.Set("version", VersionJson(version));
  o.Set("sha256", TextJson(used.sha256));
  return o;
}

// "2024-05-01T09:30:00Z": ISO 8601 in UTC, to the second.
std::string UtcTimestamp(std::chrono::system_clock::time_point when) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The five network texts as the dialog held them.
struct NetworkSettings {
  std::string ip, mask, gateway, host, config;
};

struct CommandRecord {
  CommandObservation seen;
  // The box as the run knew it when the command began.
  Identity identityBefore;
  // After a failure that changed the box: what it may hold now, and what
  // to do next ("firmware erased: run update again").
  std::optional<std::string> boxState;
  CommandOutcome outcome;
  std::vector<std::string> messages;
  Step step = Step::kNone;
  // Requests that erase or program went out while the command ran; while
  // it runs, the command set's count when it began.
  uint32_t changesSent = 0;
  // For Transmit once past its data exchange: the texts it wrote from.
  std::optional<NetworkSettings> transmitted;
  // How a command without a button went: the command line ran it itself.
  std::optional<CommandOutcome> direct;
  bool reported = false;
  // When it began, and how long it took to the millisecond once reported.
  std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
  int64_t milliseconds = 0;
  // Update and restore: firmware programming began, and the programmed
  // image was read back and compared before the valid marker went in.
  bool programmedFirmware = false;
  bool readBack = false;
  // Transmit without a configuration host: the images it stored.
  std::optional<StoredConfiguration> stored;
};

// What a stopped command may have left behind in the box, and what to do.
std::string StateAfterInterrupt(const CommandRecord& r) {
  return StateAfterStop(r.seen.command, r.step, r.changesSent);
}

// A command still running, as StateAfterInterrupt would see it had it
// stopped now: its changes are those the command set sent since it began,
// and for Update the last of them tells the firmware from the logic.
CommandRecord AsIfStopped(const CommandRecord& running, const LoaderCommands& commands) {
  CommandRecord r = running;
  r.changesSent = commands.ChangesSent() - running.changesSent;
  if (running.seen.command == Command::kUpdate && r.changesSent > 0) {
    const auto code = static_cast<LoaderCode>(commands.LastChange());
    r.step = code == LoaderCode::kEraseSector || code == LoaderCode::kProgramMemory ? Step::kFirmwareProgram
             : code == LoaderCode::kEraseLogic                                       ? Step::kLogicErase
                                                                                     : Step::kLogicProgram;
  }
  return r;
}

// What the box holds when the run stops now: the work of the last command
// that changed it, complete when that command passed (a stop that comes
// after it takes nothing away), partial when it was the one stopped.
std::string StateAtStop(const std::deque<CommandRecord>& records, const LoaderCommands& commands) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (!it->reported) {
      if (commands.ChangesSent() > it->changesSent) return StateAfterInterrupt(AsIfStopped(*it, commands));
      continue;
    }
    if (it->changesSent == 0) continue;
    return it->outcome.passed ? StateAfterCompletion(it->seen.command) : StateAfterInterrupt(*it);
  }
  return "the box was not changed";
}

// Whether any command of the run sent the box a request that erases or
// programs.
bool ChangedTheBox(const std::deque<CommandRecord>& records, const LoaderCommands& commands) {
  for (const auto& r : records) {
    if (r.reported ? r.changesSent > 0 : commands.ChangesSent() > r.changesSent) return true;
  }
  return false;
}

// Runs the commands on one session, as the window's buttons would: the
// settings first (as start-up reads them, then the command line's), Connect,
// then each command named, then the box handed back. What the procedures
// report is printed through the window's own texts; how each command went
// is their outcome, never a text.
class Run : private BoxObserver {
 public:
  // `context`, when given, makes this the run of one of a station's boxes;
  // `channel`, when given, is what its session talks through instead of the
  // system's serial ports.
  Run(const CliOptions& options, CliIo& io, const BoxRunContext* context = nullptr, SerialChannel* channel = nullptr)
      : m_o(options), m_io(io), m_context(context), m_printer(io.out, io.stdoutIsTerminal),
        m_start(std::chrono::steady_clock::now()), m_startedAt(std::chrono::system_clock::now()),
        m_activity(options.trace ? &io.err : nullptr, [this] { return ElapsedMs(); }),
        m_session(channel != nullptr ? std::make_unique<BoxSession>(*channel, io.stop) : MakeSystemSession(io.stop)),
        m_progressTexts(m_session->FirmwareProgressShown()) {
    // The application object is the process's one: a station's boxes share
    // the one the station made.
    if (m_context == nullptr) m_app = std::make_unique<CZevsetupApp>();
    if (m_context != nullptr) {
      m_plan = m_context->plan;
      m_planFile = m_context->planFile;
      m_sessionId = m_context->session;
    }
    if (m_sessionId.empty()) m_sessionId = RandomUuid();
    m_commands.push_back(Command::kConnect);
    for (Command c : options.commands) {
      // Connect runs first in every run, and once.
      if (c != Command::kConnect) m_commands.push_back(c);
    }
    m_session->Commands().OnChangeSent([this] { PrepareNote(); });
    PrepareNote();
  }

  int Execute();
  // Transmit's settings come from `plan` (read from `file`) by the box's serial number.
  void UsePlan(const Plan* plan, const std::string& file) {
    m_plan = plan;
    m_planFile = file;
  }
  BoxRunSummary Summary(int exitCode) const;

 private:
  uint32_t ElapsedMs() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count());
  }
  bool PrintsStatus() const { return !m_o.json && !m_o.quiet; }

  // BoxObserver: what the procedures report, printed as the window shows it.
  void OnStatus(const StatusPoint& point) override {
    if (m_current != nullptr) {
      if (point.status == Status::kFirmwareProgramming || point.status == Status::kRestoreProgramming) {
        m_current->programmedFirmware = true;
      }
      // The procedures say so only when they read the image back.
      if (point.status == Status::kFirmwareVerifying) m_current->readBack = true;
    }
    ShowStatus(StatusText(point), -1, "");
  }
  void OnFlash(const FlashEvent& event) override {
    if (std::optional<std::string> text = m_progressTexts.For(event)) {
      ShowStatus(*text, static_cast<int>(ProgressPercent(event)), StatusText(StretchStatus(event.stretch)));
    }
  }
  void OnNotice(const Notice& notice) override {
    const char* caption = NoticeCaption(notice.kind);
    ShowBox(NoticeText(notice), caption != nullptr ? caption : ApplicationTitle());
  }
  void OnConnectAttempt(int attempt, int attempts) override {
    // A silent box keeps Connect trying for half a minute: a terminal shows
    // that it is still at work. The first round needs no word.
    if (attempt > 1 && PrintsStatus()) m_printer.ShowAttempt(attempt, attempts);
  }

  // A StatusLine text; `percent` and `phase` for a progress text.
  void ShowStatus(const std::string& text, int percent, const std::string& phase) {
    if (m_current != nullptr) m_current->seen.statusTexts.push_back(text);
    if (m_context != nullptr && m_context->onStatus && !text.empty()) m_context->onStatus(text, phase, percent);
    if (!PrintsStatus() || text.empty()) return;
    if (percent >= 0) {
      m_printer.PrintProgress(text, phase, percent);
    } else {
      m_printer.Print(text);
    }
  }
  // A message box: on standard error as "caption: text", and in the record.
  void ShowBox(const std::string& text, const std::string& caption) {
    const std::string line = caption + ": " + text;
    if (m_current != nullptr) {
      m_current->seen.boxes.push_back({text, caption});
      m_current->messages.push_back(line);
    }
    m_printer.EndLine();
    m_io.err << line << '\n' << std::flush;
  }

  void ApplyOptions();
  // False, with the reason on standard error, when Transmit is among the
  // commands and would give the box a setup it cannot use; what it would
  // write with a warning is said here as well.
  bool TransmitSettingsUsable();
  void Warn(const std::string& warning) {
    m_warnings.push_back(warning);
    m_printer.EndLine();
    m_io.err << "zevlink-cli: warning: " << warning << '\n' << std::flush;
  }
  // What the window's data exchange would refuse, shown as it shows it;
  // false then.
  bool SettingsTaken();
  void RunCommand(Command c);
  // On a station: fails Connect when another port is serving the serial
  // number it read.
  void ClaimSerial();
  // With a plan: false, with the failure reported, when the plan has no
  // row this box can be given.
  bool PlanHasBox();
  void TransmitFromPlan();
  // Before Update changes anything: which files it programs, from where,
  // and the versions they bring (also with --quiet; --json has them in the
  // record's files).
  void ShowFilesToProgram();
  // The box after the failed command `r`, as far as it is known.
  Identity KnownAfterFailure(const CommandRecord& r, const PartsInDoubt& doubt) const;
  void Report();
  Identity CurrentIdentity() const;
  bool UpdateOffered() const {
    return CZevsetupDlg::UpdateOffered(m_newestFirmware, m_identity.firmwareVersion, m_newestLogic,
                                       m_identity.logicVersion);
  }
  JsonValue Document(int exitCode) const;
  // With --plan: the plan as read, and the row this box was given.
  JsonValue PlanJson() const;
  // Writes the record wherever it was asked for; false when any copy of it
  // could not be written whole (each named on standard error).
  bool WriteRecord(int exitCode);
  // Readies the line a second stop request writes, for the state as it is now.
  void PrepareNote();

  const CliOptions& m_o;
  CliIo& m_io;
  const BoxRunContext* m_context;
  const Plan* m_plan = nullptr;
  std::string m_planFile;
  // Who the box said it was when Connect reached it: the plan's key.
  std::string m_serialAtConnect;
  StatusPrinter m_printer;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::system_clock::time_point m_startedAt;
  LinkActivity m_activity;
  std::unique_ptr<BoxSession> m_session;
  ProgressTexts m_progressTexts;
  std::vector<Command> m_commands;
  std::deque<CommandRecord> m_records;
  CommandRecord* m_current = nullptr;
  std::string m_note;
  // The copies of the record not written yet, for the note of a quit.
  std::vector<std::string> m_unwrittenFiles = RecordFiles(m_o);
  bool m_unwrittenOut = m_o.json;

  // Only a run of its own has one; see the constructor.
  std::unique_ptr<CZevsetupApp> m_app;
  WindowSettings m_settings;
  bool m_connected = false;
  // The box as the window's members would hold it.
  TargetIdentity m_identity;
  std::string m_mac;
  std::optional<Outcome> m_outcome;  // of the command running, once it has one

  std::string m_portText;
  // The device the port name stood for when Connect opened it.
  std::string m_device;
  uint32_t m_speed = 0;
  uint16_t m_newestFirmware = 0, m_newestLogic = 0;
  std::optional<Identity> m_before, m_after;
  // What the last command that failed may have left in any state.
  PartsInDoubt m_inDoubt;
  // The newest maintenance files as the run found them when it looked them
  // up, and then as the command that read them worked from them.
  FileUsed m_firmwareFile, m_logicFile;
  // The plan's row of this box, found right after Connect.
  const PlanRow* m_planRow = nullptr;
  // What the run warned of on standard error, for the record and a
  // station's summary.
  std::vector<std::string> m_warnings;
  // Why the run refused its settings before Connect; "" when it did not.
  std::string m_refusal;
  // Connect reached the box, but another port was serving its serial number.
  bool m_serialRefused = false;
  // The station's run this one belongs to (its own when it is alone), and
  // the machine it runs on.
  std::string m_sessionId;
  std::string m_hostName = StationHostName();
};

Identity Run::CurrentIdentity() const {
  Identity id;
  id.loader = m_identity.loaderVersion;
  id.firmware = m_identity.firmwareVersion;
  id.logic = m_identity.logicVersion;
  id.serial = m_identity.serialNumber;
  id.mac = m_mac;
  return id;
}

// What typing `text` into an edit leaves there: the first line, cut to the
// edit's limit (0: none).
std::string Typed(const std::string& text, int limit) {
  const std::string line = text.substr(0, text.find_first_of("\r\n"));
  return limit > 0 ? FirstCharacters(line, limit) : line;
}

void Run::ApplyOptions() {
  WindowSettings& s = m_settings;
  if (m_o.port) {
    const int index = ListedPortIndex(*m_o.port);
    if (index >= 0) {
      s.portIndex = index;
      s.portDevice.clear();
    } else if (std::find(s.portDevices.begin(), s.portDevices.end(), *m_o.port) != s.portDevices.end()) {
      // A device the list offers is chosen there, as a click would.
      s.portDevice = *m_o.port;
    } else {
      // A device path has no entry in the port list: Connect opens it as it
      // stands. The COM name the settings map to it, if any, becomes the
      // COM choice, so that --save keeps a meaningful index.
      for (const auto& [com, device] : CurrentPortMap()) {
        if (device == *m_o.port && com >= 1 && com <= kListedComPorts) {
          s.portIndex = com - 1;
          break;
        }
      }
      s.portDevice = *m_o.port;
    }
  }
  if (m_o.mergeRecords) s.mergeRecords = true;
  if (m_o.speedIndex) s.speedIndex = *m_o.speedIndex;
  if (m_o.ip) s.ip = Typed(*m_o.ip, kAddressFieldChars);
  if (m_o.mask) s.mask = Typed(*m_o.mask, kAddressFieldChars);
  if (m_o.gateway) s.gateway = Typed(*m_o.gateway, kAddressFieldChars);
  if (m_o.host) s.host = Typed(*m_o.host, kAddressFieldChars);
  if (m_o.config) s.configFile = Typed(*m_o.config, 0);
}

bool Run::TransmitSettingsUsable() {
  // A plan's rows were checked when it was read; a row's warnings are said
  // once the box it belongs to is known.
  if (m_plan != nullptr) return true;
  if (std::find(m_commands.begin(), m_commands.end(), Command::kTransmit) == m_commands.end()) return true;
  const NetworkCheck check = CheckTransmitSettings(m_settings, m_o);
  if (!check.error.empty()) {
    m_refusal = check.error;
    m_io.err << "zevlink-cli: " << check.error << '\n' << std::flush;
    return false;
  }
  for (const std::string& w : check.warnings) Warn(w);
  return true;
}

bool Run::SettingsTaken() {
  const std::string refusal =
      CZevsetupDlg::RefusedSetting(m_settings.ip, m_settings.mask, m_settings.gateway, m_settings.host);
  if (refusal.empty()) return true;
  ShowBox(refusal, ApplicationTitle());
  return false;
}

void Run::RunCommand(Command c) {
  m_current = &m_records.emplace_back();
  m_current->began = std::chrono::steady_clock::now();
  m_current->seen.command = c;
  m_current->identityBefore = CurrentIdentity();
  m_current->changesSent = m_session->Commands().ChangesSent();
  PrepareNote();
  m_outcome.reset();
  if (c == Command::kConnect) {
    const std::string port = m_settings.portDevice.empty() ? PortName(m_settings.portIndex) : m_settings.portDevice;
    m_portText = m_o.port && ListedPortIndex(*m_o.port) < 0 ? *m_o.port
                 : !m_settings.portDevice.empty()          ? m_settings.portDevice
                                                            : ComName(m_settings.portIndex + 1);
    m_speed = LineSpeedForIndex(m_settings.speedIndex);
    m_device = DeviceOpenedFor(port);
    if (!SettingsTaken()) {
      m_outcome = Outcome{};
      m_outcome->Fail(Step::kSettings, kOk);
      return;
    }
    ConnectInput input;
    input.port = port;
    input.speed = m_speed;
    input.attempts = m_o.attempts.value_or(kDefaultConnectAttempts);
    m_outcome = ConnectBox(*m_session, input, m_identity, *this);
    // The MAC text follows every identification that was tried.
    const Step failed = m_outcome->failure.step;
    if (m_outcome->passed || failed == Step::kIdentify || failed == Step::kNoLoader) {
      m_mac = MacText(m_identity.serialNumber);
    }
    m_connected = m_outcome->passed;
    if (m_connected) ClaimSerial();
    return;
  }
  if (IsFlashCommand(c)) {
    FlashCommandInput flash;
    flash.file = c == Command::kBackup ? m_o.backupFile.value_or("") : m_o.restoreFile.value_or("");
    flash.boxSerial = m_identity.serialNumber;
    flash.otherBox = m_o.otherBox;
    flash.firmwareOnly = m_o.firmwareOnly;
    flash.confirm = [this](const std::string& question) {
      m_printer.EndLine();
      return AnswerQuestion("zevlink-cli: " + question, "restore", m_o.yes, m_io) == IDYES;
    };
    m_current->direct = RunFlashCommand(*m_session, c, flash, *this);
    if (!m_current->direct->firmwareImage.path.empty()) m_firmwareFile = m_current->direct->firmwareImage;
    return;
  }
  if (c == Command::kUpdate && m_connected) {
    // Whether there is anything to do cannot be told from half the files.
    if (const std::string split = SplitMaintenanceFiles(); !split.empty()) {
      m_current->direct = SplitMaintenanceFolders(split);
      return;
    }
  }
  // The window's buttons: Connect's is disabled once it passed, the others
  // are enabled by it, and Update only when a version differs.
  const bool enabled = m_connected && (c != Command::kUpdate || UpdateOffered());
  if (!enabled) {
    m_current->seen.buttonDisabled = true;
    return;
  }
  switch (c) {
    case Command::kCurrent:
      m_outcome = ReadCurrentVersions(*m_session, m_identity, *this);
      m_mac = MacText(m_identity.serialNumber);
      break;
    case Command::kUpdate: {
      UpdateInput input;
      input.newestFirmware = m_newestFirmware;
      input.newestLogic = m_newestLogic;
      input.mergeRecords = m_settings.mergeRecords;
      input.verify = m_o.verifyImage;
      ShowFilesToProgram();
      m_outcome = UpdateBox(*m_session, input, m_identity, *this);
      if (!m_outcome->firmwareImage.path.empty()) m_firmwareFile = m_outcome->firmwareImage;
      if (!m_outcome->logicFile.path.empty()) m_logicFile = m_outcome->logicFile;
      if (m_outcome->failure.step == Step::kIdentify) m_mac = MacText(m_identity.serialNumber);
      break;
    }
    case Command::kErase: {
      const std::string question = "Erase Flash and EPLD?";
      m_current->seen.boxes.push_back({question, ApplicationTitle()});
      m_current->messages.push_back(ApplicationTitle() + ": " + question);
      m_printer.EndLine();
      if (AnswerEraseQuestion(m_o.yes, m_io) != IDYES) {
        m_current->seen.declined = true;
        return;
      }
      m_outcome = EraseBox(*m_session, m_identity, *this);
      break;
    }
    case Command::kTransmit: {
      if (m_planRow != nullptr) {
        TransmitFromPlan();
        return;
      }
      if (!SettingsTaken()) {
        m_outcome = Outcome{};
        m_outcome->Fail(Step::kSettings, kOk);
        return;
      }
      m_outcome = TransmitSetup(*m_session,
                                {m_settings.ip, m_settings.mask, m_settings.gateway, m_settings.host,
                                 m_settings.configFile},
                                *this);
      m_current->transmitted =
          NetworkSettings{m_settings.ip, m_settings.mask, m_settings.gateway, m_settings.host, m_settings.configFile};
      break;
    }
    default:
      break;
  }
}

// Two boxes that report one serial number would both be given its plan
// row, one address for two boxes. The one that comes second fails its
// Connect, before any command could change it; the box is handed back as
// after any failure.
void Run::ClaimSerial() {
  if (m_context == nullptr || !m_context->claimSerial) return;
  const std::string refusal = m_context->claimSerial(m_identity.serialNumber);
  if (refusal.empty()) return;
  CommandOutcome refused;
  refused.exitCode = kExitFailed;
  refused.step = "checking that no other port serves this serial number";
  refused.reason = refusal;
  m_current->direct = refused;
  m_serialRefused = true;
}

// The plan's row of the box read at Connect, and only that one: a box
// the plan does not name gets nothing rather than another box's address.
// It is looked up before any command of the run may change the box, so
// that a box from another bench is left as it came.
bool Run::PlanHasBox() {
  const std::string& serial = m_serialAtConnect;
  const PlanRow* row = serial.empty() ? nullptr : m_plan->Find(serial);
  // The plan's texts passed the command line's checks when it was read;
  // the window's own refusal still has its say, as for typed values.
  const std::string refusal =
      row == nullptr ? std::string() : CZevsetupDlg::RefusedSetting(row->ip, row->mask, row->gateway, row->host);
  if (row != nullptr && refusal.empty()) {
    m_planRow = row;
    for (const std::string& w : row->warnings) Warn("--plan: " + m_planFile + ": " + w);
    return true;
  }
  // Transmit is the command that cannot be run; it fails here, first.
  m_current = &m_records.emplace_back();
  m_current->began = std::chrono::steady_clock::now();
  m_current->seen.command = Command::kTransmit;
  m_current->identityBefore = CurrentIdentity();
  m_current->changesSent = m_session->Commands().ChangesSent();
  m_outcome.reset();
  if (row == nullptr) {
    CommandOutcome missing;
    missing.exitCode = kExitFailed;
    missing.step = "finding the box's settings in the plan";
    missing.reason = serial.empty() ? "the box's serial number was not read, so the plan has no settings for it"
                                    : "serial " + serial + " is not in the plan " + m_planFile +
                                          ": the box was given no settings";
    // The failure line at the end says why; the record has it as the reason.
    m_current->direct = missing;
  } else {
    ShowBox(refusal, ApplicationTitle());
    m_outcome = Outcome{};
    m_outcome->Fail(Step::kSettings, kOk);
  }
  Report();
  return false;
}

void Run::TransmitFromPlan() {
  const PlanRow& row = *m_planRow;
  m_outcome = TransmitSetup(*m_session, {row.ip, row.mask, row.gateway, row.host, row.config}, *this);
  m_current->transmitted = NetworkSettings{row.ip, row.mask, row.gateway, row.host, row.config};
}

void Run::ShowFilesToProgram() {
  if (m_o.json) return;
  std::vector<std::string> lines;
  auto show = [&](const char* part, const std::string& base, uint16_t newest, uint16_t current) {
    if (newest == current || newest == 0 || newest > 255) return;
    std::string line = std::string(part) + ": " + MaintenanceFilePath(base, newest) + ": " +
                       (current == 0 || current > 255 ? std::string("none") : VersionText(current)) + " -> " +
                       VersionText(newest);
    if (current != 0 && current <= 255 && newest < current) line += " (older)";
    lines.push_back(line);
  };
  show("Firmware", kFirmwareBaseName, m_newestFirmware, m_identity.firmwareVersion);
  show("Logic", LogicFileBaseName(m_identity.serialNumber), m_newestLogic, m_identity.logicVersion);
  if (lines.empty()) return;
  m_printer.EndLine();
  for (const std::string& line : lines) m_io.out << TerminalSafe(line) << '\n';
  m_io.out << std::flush;
}

Identity Run::KnownAfterFailure(const CommandRecord& r, const PartsInDoubt& doubt) const {
  // The window shows a failed update's or erase's versions as 0; the
  // record keeps what the failure cannot have touched.
  Identity known = CurrentIdentity();
  known.firmware = r.identityBefore.firmware;
  known.logic = r.identityBefore.logic;
  const Command c = r.seen.command;
  if (c == Command::kUpdate) {
    // The firmware programmed before the logic failed was marked valid: it is the new one.
    if (UpdatePastFirmware(r.step) && m_newestFirmware != r.identityBefore.firmware) known.firmware = m_newestFirmware;
    if (r.step == Step::kIdentify && m_newestLogic != r.identityBefore.logic) known.logic = m_newestLogic;
  }
  if (c == Command::kErase && r.changesSent > 0 && r.step == Step::kFlashErase) known.logic = 0;
  if (doubt.firmware) known.firmware = 0;
  if (doubt.logic) known.logic = 0;
  return known;
}

void Run::Report() {
  CommandRecord& r = *m_current;
  r.milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.began).count();
  if (m_outcome) r.stored = m_outcome->storedConfiguration;
  r.changesSent = m_session->Commands().ChangesSent() - r.changesSent;
  if (m_outcome) {
    const Outcome& last = *m_outcome;
    CommandObservation::ProcedureReport report;
    report.passed = last.passed;
    report.resultCode = last.failure.code;
    report.fileProblem = last.failure.fileProblem;
    // A lost connection is named by the step it cut short; its code says
    // that the connection went.
    const Step step = last.failure.step == Step::kConnectionLost ? last.failure.lostDuring : last.failure.step;
    report.step = StepName(step);
    report.causeCode = last.failure.cause;
    report.detail = last.failure.detail;
    report.noLoader = last.failure.step == Step::kNoLoader;
    if (last.failure.code == kFirmwareReadBackDiffers && last.failure.expected) {
      report.difference = FirstDifferenceText(last.failure);
    }
    r.seen.report = report;
    r.step = step;
  }
  r.outcome = r.direct ? *r.direct : ClassifyCommand(r.seen);
  if (r.seen.command == Command::kUpdate && r.seen.buttonDisabled && m_newestFirmware == 0 && m_newestLogic == 0) {
    // Nothing to compare the box with is not "up to date".
    r.outcome = NoMaintenanceFiles(MaintenanceDirectoriesSearched());
  }
  if (r.seen.command == Command::kConnect) {
    m_before = CurrentIdentity();
    if (r.outcome.passed) {
      m_serialAtConnect = m_identity.serialNumber;
      // Which logic file is this box's is known only now.
      m_logicFile = FoundFile(LogicFileBaseName(m_serialAtConnect), m_newestLogic);
      if (m_context != nullptr && m_context->onSerial) m_context->onSerial(m_serialAtConnect);
    }
    // The record names the speed the box agreed to, which is the one the work ran at.
    if (r.outcome.passed && m_session->Link().IsOpen()) m_speed = m_session->Link().LineSpeed();
  }
  m_after = CurrentIdentity();
  m_inDoubt = {};
  const Command c = r.seen.command;
  const bool changer =
      c == Command::kUpdate || c == Command::kErase || c == Command::kTransmit || c == Command::kRestore;
  if (!r.outcome.passed && changer) {
    m_inDoubt = PartsAfterStop(c, r.step, r.changesSent);
    // The setup sector is not among what a firmware-only restore erases.
    if (c == Command::kRestore && m_o.firmwareOnly) m_inDoubt.setup = false;
    if (r.changesSent > 0) r.boxState = StateAfterInterrupt(r);
    m_after = KnownAfterFailure(r, m_inDoubt);
  }
  const bool readsIdentity = r.seen.command == Command::kConnect || r.seen.command == Command::kCurrent;
  if (readsIdentity && r.outcome.passed && PrintsStatus()) {
    // What the window's labels now show, under the window's own captions.
    m_printer.EndLine();
    for (const std::string& line : BoxLines(*m_after)) m_io.out << line << '\n';
    m_io.out << std::flush;
  }
  if (r.seen.command == Command::kUpdate && r.seen.buttonDisabled && r.outcome.passed && !m_o.json) {
    m_printer.EndLine();
    m_io.err << "zevlink-cli: update: nothing to do, the box has the newest firmware and logic versions\n";
  }
  r.reported = true;
  m_current = nullptr;
  PrepareNote();
}

void Run::PrepareNote() {
  // One line cannot speak for a station's many boxes: the station keeps its own.
  if (m_context != nullptr) return;
  std::string note = "zevlink-cli: quit at once: " + StateAtStop(m_records, m_session->Commands());
  const std::string unwritten = UnwrittenRecordText(m_unwrittenFiles, m_unwrittenOut);
  if (!unwritten.empty()) note += "; " + unwritten;
  note += "\n";
  if (note == m_note) return;
  m_note = std::move(note);
  PrepareStopNote(m_note);
}

JsonValue Run::Document(int exitCode) const {
  JsonValue doc = JsonValue::MakeObject();
  doc.Set("format", kRecordFormat);
  doc.Set("id", RandomUuid());
  doc.Set("tool_version", res::ProductVersion());
  doc.Set("started", UtcTimestamp(m_startedAt));
  doc.Set("finished", UtcTimestamp(std::chrono::system_clock::now()));
  doc.Set("session", m_sessionId);
  doc.Set("host", TextJson(m_hostName));
  doc.Set("operator", m_o.operatorName ? JsonValue(*m_o.operatorName) : JsonValue());
  doc.Set("port", TextJson(m_portText));
  doc.Set("device", TextJson(m_device));
  doc.Set("speed", m_speed == 0 ? JsonValue() : JsonValue(m_speed));
  doc.Set("before", IdentityJson(m_before));
  JsonValue after = IdentityJson(m_after);
  if (after.IsObject()) {
    JsonValue unknown = JsonValue::MakeArray();
    if (m_inDoubt.firmware) unknown.Push("firmware");
    if (m_inDoubt.logic) unknown.Push("logic");
    if (m_inDoubt.setup) unknown.Push("setup");
    after.Set("unknown", unknown);
  }
  doc.Set("after", after);
  JsonValue files = JsonValue::MakeObject();
  files.Set("directory", MaintenanceDirectory());
  files.Set("firmware", FileJson(kFirmwareBaseName, m_newestFirmware, m_firmwareFile));
  // The logic file this box is (or would be) programmed from.
  files.Set("logic",
            FileJson(LogicFileBaseName(m_after ? m_after->serial : std::string()), m_newestLogic, m_logicFile));
  doc.Set("files", files);
  doc.Set("mergeRecords", m_settings.mergeRecords);
  doc.Set("plan", PlanJson());
  JsonValue commands = JsonValue::MakeArray();
  for (const auto& r : m_records) {
    JsonValue c = JsonValue::MakeObject();
    c.Set("name", CommandName(r.seen.command));
    c.Set("result", r.outcome.passed ? "passed" : "failed");
    c.Set("seconds", JsonValue::Fixed(r.milliseconds, 3));
    if (r.seen.command == Command::kUpdate) {
      // "passed" alone cannot tell a box brought up to date from one that already was.
      c.Set("did", !r.outcome.passed        ? JsonValue()
                   : r.seen.buttonDisabled ? JsonValue("nothing")
                                           : JsonValue("updated"));
    }
    if (!r.outcome.passed && !r.outcome.step.empty()) c.Set("step", r.outcome.step);
    c.Set("status", r.seen.statusTexts.empty() ? std::string() : r.seen.statusTexts.back());
    JsonValue messages = JsonValue::MakeArray();
    for (const auto& m : r.messages) messages.Push(m);
    c.Set("messages", messages);
    c.Set("box_state", r.boxState ? JsonValue(*r.boxState) : JsonValue());
    if (r.seen.command == Command::kUpdate || r.seen.command == Command::kRestore) {
      c.Set("read_back", r.programmedFirmware ? JsonValue(r.readBack) : JsonValue());
    }
    if (!r.outcome.passed) {
      c.Set("code", r.outcome.resultCode ? JsonValue(*r.outcome.resultCode) : JsonValue());
      c.Set("reason", r.outcome.reason);
      if (!r.outcome.detail.empty()) c.Set("detail", r.outcome.detail);
    }
    if (r.seen.command == Command::kBackup || r.seen.command == Command::kRestore) {
      const std::optional<std::string>& path = r.seen.command == Command::kBackup ? m_o.backupFile : m_o.restoreFile;
      JsonValue file = JsonValue::MakeObject();
      file.Set("path", TextJson(path.value_or("")));
      file.Set("sha256", r.outcome.fileSha256 ? JsonValue(*r.outcome.fileSha256) : JsonValue());
      c.Set("file", file);
    }
    if (r.seen.command == Command::kTransmit) {
      JsonValue settings;
      if (r.transmitted) {
        settings = JsonValue::MakeObject();
        settings.Set("ip", r.transmitted->ip);
        settings.Set("mask", r.transmitted->mask);
        settings.Set("gateway", r.transmitted->gateway);
        settings.Set("host", r.transmitted->host);
        settings.Set("config", r.transmitted->config);
        // The name as the box's field for it holds it; without a host a
        // longer one is taken (its files are read from the whole path) and
        // the box keeps only its start.
        settings.Set("config_in_box", FirstBytesWholeCharacters(r.transmitted->config, kMaxSetupNameLength));
        settings.Set("no_gateway", MeansNoGateway(r.transmitted->gateway));
      }
      c.Set("settings", settings);
      JsonValue stored;
      if (r.stored) {
        stored = JsonValue::MakeObject();
        JsonValue config = JsonValue::MakeObject();
        config.Set("bytes", static_cast<int64_t>(r.stored->configBytes));
        config.Set("sha256", r.stored->configSha256);
        stored.Set("config", config);
        JsonValue registers = JsonValue::MakeObject();
        registers.Set("bytes", static_cast<int64_t>(r.stored->registerBytes));
        registers.Set("sha256", r.stored->registerSha256);
        stored.Set("registers", registers);
      }
      c.Set("stored", stored);
    }
    commands.Push(c);
  }
  doc.Set("commands", commands);
  JsonValue warnings = JsonValue::MakeArray();
  for (const auto& w : m_warnings) warnings.Push(w);
  doc.Set("warnings", warnings);
  doc.Set("exit", exitCode);
  return doc;
}

JsonValue Run::PlanJson() const {
  if (m_plan == nullptr) return JsonValue();
  JsonValue plan = JsonValue::MakeObject();
  plan.Set("file", m_planFile);
  plan.Set("sha256", TextJson(m_plan->sha256));
  plan.Set("line", m_planRow != nullptr ? JsonValue(m_planRow->line) : JsonValue());
  JsonValue row;
  if (m_planRow != nullptr) {
    row = JsonValue::MakeObject();
    row.Set("serial", m_planRow->serial);
    row.Set("ip", m_planRow->ip);
    row.Set("mask", m_planRow->mask);
    row.Set("gateway", m_planRow->gateway);
    row.Set("host", m_planRow->host);
    row.Set("config", m_planRow->config);
  }
  plan.Set("row", row);
  return plan;
}

bool Run::WriteRecord(int exitCode) {
  if (!m_o.json && !m_o.recordFile && !m_o.recordAppendFile && !m_o.recordDb) return true;
  const std::string record = Document(exitCode).Serialize() + "\n";
  bool whole = true;
  auto written = [this](const std::string& file) {
    m_unwrittenFiles.erase(std::find(m_unwrittenFiles.begin(), m_unwrittenFiles.end(), file));
    PrepareNote();
  };
  if (m_o.recordFile) {
    ReplacementFile file;
    if (!file.Open(*m_o.recordFile) || !file.Write(record.data(), record.size()) || !file.Commit()) {
      m_io.err << "zevlink-cli: --record: the JSON record was not written, " << *m_o.recordFile
               << " is as it was: " << file.Error() << '\n';
      whole = false;
    } else {
      written(*m_o.recordFile);
    }
  }
  if (m_o.recordAppendFile) {
    AppendWait wait;
    // A stop that came before the wait is the one that ended the commands:
    // the record of a stopped run is still wanted. Only a stop during the
    // wait gives it up; a second Ctrl-C quits at once, as always.
    if (m_io.stop != nullptr && !m_io.stop->load()) wait.stop = m_io.stop;
    wait.onWait = [this] {
      m_io.err << "zevlink-cli: waiting for " << *m_o.recordAppendFile << ", locked by another program (at most "
               << kAppendLockWaitSeconds << " s)\n"
               << std::flush;
    };
    std::string error;
    if (!AppendWholeLine(*m_o.recordAppendFile, record, error, wait)) {
      m_io.err << "zevlink-cli: --record-append: the JSON record was not appended: " << error << '\n';
      whole = false;
    } else {
      written(*m_o.recordAppendFile);
    }
  }
  // After the box's work and after the files: a database that is away
  // costs the run its time limit, and the record waits in the outbox.
  if (m_o.recordDb) {
    std::string line = record;
    line.pop_back();
    // A watch sends between boxes, from a thread of its own, so that no
    // box waits on the database; kept in its outbox, the record is safe.
    const bool kept = m_context != nullptr && m_context->keepRecord && m_context->keepRecord(line);
    if (!kept && !StoreInRecordDb(m_o, line, m_io.err, m_io.stop)) whole = false;
  }
  if (m_o.json) {
    std::string error;
    if (m_io.writeOut) {
      error = m_io.writeOut(record);
    } else if (!(m_io.out << record << std::flush)) {
      error = "the stream failed";
    }
    if (!error.empty()) {
      m_io.err << "zevlink-cli: --json: standard output did not take the whole JSON record: " << error << '\n';
      whole = false;
    } else {
      m_unwrittenOut = false;
      PrepareNote();
    }
  }
  m_io.err << std::flush;
  return whole;
}

// The port and speed choices as the window's lists hold them: a stored
// choice the list has no entry for selects nothing.
void NormalizeListChoices(WindowSettings& s) {
  const bool deviceListed = std::find(s.portDevices.begin(), s.portDevices.end(), s.portDevice) != s.portDevices.end();
  if (s.portDevice.empty() || !deviceListed) {
    if (s.portIndex < 0 || s.portIndex >= kListedComPorts) s.portIndex = -1;
  }
  if (s.speedIndex < 0 || s.speedIndex >= kLineSpeedCount) s.speedIndex = -1;
}

int Run::Execute() {
  ScopedTraceSink sink(m_session->Link(), m_activity);

  // The window takes what it cannot use in silence; a technician at a
  // command line is told which value in which file to correct.
  if (m_context != nullptr) {
    m_settings = m_context->settings;
    m_newestFirmware = m_context->newestFirmware;
    m_newestLogic = m_context->newestLogic;
  } else {
    m_app->SetRegistryKey(kCompanyKey);
    if (ProfileStore* store = m_app->Profile()) {
      for (const std::string& line : RefusedSettings(*store, m_o)) m_io.err << "zevlink-cli: " << line << '\n';
    }
    SetPortMap(m_app->ReadPortMap());
    m_settings = m_app->ReadWindowSettings();
    m_newestFirmware = FindNewestVersion(kFirmwareBaseName);
    m_newestLogic = FindNewestVersion("ZVLOGIC0");
  }
  m_firmwareFile = FoundFile(kFirmwareBaseName, m_newestFirmware);
  m_logicFile = FoundFile(LogicFileBaseName(""), m_newestLogic);
  ApplyOptions();
  NormalizeListChoices(m_settings);
  // Refused as the command line's own options are: nothing sent, no record.
  if (!TransmitSettingsUsable()) return kExitUsage;

  for (Command c : m_commands) {
    RunCommand(c);
    Report();
    // After a stop the box is handed back as Cancel hands it back.
    if (m_session->Stop().Requested() || !m_records.back().outcome.passed) break;
    if (c == Command::kConnect && m_plan != nullptr && !PlanHasBox()) break;
  }
  // Ok and Cancel both hand the box back to its firmware first.
  HandBackBox(*m_session, *this);
  m_printer.EndLine();

  // A --save that did not save is a failure of the run, whatever the box did.
  std::string saveFailure;
  if (m_o.save && !m_records.empty() && m_app) {
    const std::string where = m_app->Profile() != nullptr ? m_app->Profile()->Location() : std::string("the settings");
    if (!SettingsTaken()) {
      saveFailure = "--save: nothing was written to " + where + ": the window refused its settings";
    } else if (!m_app->WriteWindowSettings(m_settings)) {
      const ProfileStore* store = m_app->Profile();
      saveFailure = "--save: the settings could not be written to " + where + ": " +
                    (store != nullptr ? WhySettingsCannotBeWritten(*store) : "there is no place for settings");
    }
  }

  int exitCode = kExitPassed;
  const CommandRecord* failed = nullptr;
  for (const auto& r : m_records) {
    if (!r.outcome.passed) {
      failed = &r;
      exitCode = r.outcome.exitCode;
      break;
    }
  }
  if (m_session->Stop().Requested()) {
    // The last command is the one that was stopped, or one that had passed
    // when the stop came.
    m_io.err << "zevlink-cli: interrupted: " << StateAtStop(m_records, m_session->Commands()) << '\n';
    exitCode = kExitInterrupted;
  } else if (failed != nullptr) {
    m_io.err << FailureLine(failed->seen.command, failed->outcome) << '\n';
    // As after a stop: what the box may hold now, and what to do.
    const std::string state = StateAtStop(m_records, m_session->Commands());
    if (failed->outcome.resultCode == kConnectionLost) {
      m_io.err << "zevlink-cli: connection lost: " << state << '\n';
    } else if (ChangedTheBox(m_records, m_session->Commands())) {
      m_io.err << "zevlink-cli: after the failure: " << state << '\n';
    }
  }
  if (!saveFailure.empty()) {
    m_io.err << "zevlink-cli: " << saveFailure << '\n';
    if (exitCode == kExitPassed) exitCode = kExitFailed;
  }

  // A record that is lost must not pass in silence, whatever the commands did.
  if (!WriteRecord(exitCode)) exitCode = kExitBadFile;
  if (m_o.quiet && !m_o.json && !m_records.empty()) {
    const CommandRecord& last = m_records.back();
    std::string status = last.seen.statusTexts.empty() ? std::string() : last.seen.statusTexts.back();
    m_io.out << (status.empty() ? std::string(CommandName(last.seen.command)) + (last.outcome.passed ? " passed" : " failed")
                                : status)
             << '\n';
  }
  m_io.out << std::flush;
  m_io.err << std::flush;
  return exitCode;
}

BoxRunSummary Run::Summary(int exitCode) const {
  BoxRunSummary s;
  s.serial = m_identity.serialNumber;
  s.exitCode = exitCode;
  s.passed = exitCode == kExitPassed;
  s.stopped = m_session->Stop().Requested();
  const CommandRecord* failed = nullptr;
  for (const auto& r : m_records) {
    if (!r.outcome.passed) {
      if (failed == nullptr) failed = &r;
      // A command that changed the box before it failed did something the
      // technician has to know of.
      if (r.changesSent > 0) {
        s.changedBox = true;
        if (!s.done.empty()) s.done += ", ";
        s.done += std::string(CommandName(r.seen.command)) + " (part-way)";
      }
      continue;
    }
    if (r.seen.command == Command::kConnect) s.connected = true;
    const Command c = r.seen.command;
    const bool writes = c == Command::kErase || c == Command::kTransmit || c == Command::kRestore ||
                        (c == Command::kUpdate && !r.seen.buttonDisabled);
    if (writes) s.changedBox = true;
    if (r.seen.command == Command::kConnect && m_records.size() > 1) continue;
    if (!s.done.empty()) s.done += ", ";
    s.done += CommandName(r.seen.command);
    if (r.seen.command == Command::kUpdate) {
      s.alreadyUpToDate = r.seen.buttonDisabled;
      s.done += r.seen.buttonDisabled ? " (up to date)" : " (updated)";
    }
  }
  if (s.done.empty()) s.done = "nothing";
  // Refused for its serial number, the box was reached all the same: a
  // watch does not serve it again while it stays.
  if (m_serialRefused) s.connected = true;
  s.warnings = m_warnings;
  if (!m_refusal.empty()) {
    s.result = "refused: " + m_refusal;
  } else if (s.stopped) {
    s.result = "interrupted: " + StateAtStop(m_records, m_session->Commands());
  } else if (failed != nullptr) {
    s.failedCommand = CommandName(failed->seen.command);
    s.resultCode = failed->outcome.resultCode;
    s.connectionLost = failed->outcome.resultCode == kConnectionLost;
    s.result = s.failedCommand + " failed: " + failed->outcome.reason;
    if (failed->outcome.resultCode) s.result += " (" + std::to_string(*failed->outcome.resultCode) + ")";
    if (ChangedTheBox(m_records, m_session->Commands())) {
      s.boxState = StateAtStop(m_records, m_session->Commands());
      s.result += "; " + s.boxState;
    }
  } else if (exitCode != kExitPassed) {
    s.result = "the record was not written whole";
  } else {
    s.result = "passed";
  }
  if (m_after) {
    if (m_after->firmware != 0 && m_after->firmware <= 255) s.firmwareAfter = VersionText(m_after->firmware);
    if (m_after->logic != 0 && m_after->logic <= 255) s.logicAfter = VersionText(m_after->logic);
  }
  return s;
}

}  // namespace

BoxRunSummary RunBox(const CliOptions& options, CliIo& io, const BoxRunContext& context) {
  const auto start = std::chrono::steady_clock::now();
  Run run(options, io, &context);
  BoxRunSummary summary = run.Summary(run.Execute());
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

namespace {

int RunCommandsOn(SerialChannel* channel, const CliOptions& options, CliIo& io) {
  if (options.filesDir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(PathFromUtf8(*options.filesDir), ec)) {
      io.err << "zevlink-cli: --files: " << *options.filesDir << " is not a directory\n";
      return kExitUsage;
    }
    SetMaintenanceDirectory(*options.filesDir);
  }
  // The directory is the process's: a later run in this process (the tests
  // run many) must not find this run's files.
  struct DirectoryReset {
    bool set;
    ~DirectoryReset() {
      if (set) SetMaintenanceDirectory("");
    }
  } directoryReset{options.filesDir.has_value()};

  // The plan is read whole, and refused whole, before any box is touched.
  PlanResult plan;
  if (options.planFile) {
    plan = ReadPlanFile(*options.planFile);
    if (!plan.error.empty()) {
      io.err << "zevlink-cli: " << plan.error << '\n';
      return kExitUsage;
    }
    for (const std::string& w : plan.warnings) io.err << "zevlink-cli: warning: " << w << '\n';
  }
  const Plan* usedPlan = options.planFile ? &plan.plan : nullptr;
  // Before any port is opened, on one box or many.
  const std::vector<std::string> refusals = RecordFileRefusals(options);
  for (const std::string& line : refusals) io.err << "zevlink-cli: " << line << '\n';
  if (!refusals.empty()) return kExitBadFile;
  int dbRefusal = kExitPassed;
  for (const std::string& line : RecordDbRefusals(options, dbRefusal)) io.err << "zevlink-cli: " << line << '\n';
  if (dbRefusal != kExitPassed) return dbRefusal;
  if (IsStationRun(options)) return RunStation(options, usedPlan, io);
  Run run(options, io, nullptr, channel);
  if (usedPlan != nullptr) run.UsePlan(usedPlan, *options.planFile);
  return run.Execute();
}

}  // namespace

int RunCommands(const CliOptions& options, CliIo& io) { return RunCommandsOn(nullptr, options, io); }

int RunListPorts(CliIo& io) {
  PortScan scan;
  scan.onBoardPresent = OnBoardPortPresent;
  scan.access = CheckPortAccess;
  CZevsetupApp app;
  scan.portMap = app.ReadPortMap();
  app.SetRegistryKey(kCompanyKey);
  if (ProfileStore* store = app.Profile()) scan.refused = RefusedPortEntries(store->ReadSection(kPortsSection));
  const PortListing listing = ListSerialPorts(scan);
  for (const auto& line : listing.lines) io.out << line << '\n';
  io.out << std::flush;
  if (listing.lines.empty()) io.err << "zevlink-cli: no serial devices found\n";
  for (const auto& line : listing.advice) io.err << "zevlink-cli: " << line << '\n';
  return kExitPassed;
}

namespace {

int CliMainOn(SerialChannel* channel, const std::vector<std::string>& args, CliIo& io) {
  ParseResult parsed = ParseCliOptions(args);
  if (!parsed.error.empty()) {
    io.err << "zevlink-cli: " << parsed.error << "\nTry 'zevlink-cli --help'.\n";
    return kExitUsage;
  }
  CliOptions& o = parsed.options;
  if (o.help) {
    io.out << HelpText();
    return kExitPassed;
  }
  if (o.version) {
    io.out << VersionLine();
    return kExitPassed;
  }
  if (o.listPorts) return RunListPorts(io);
  TakeRecordDbFromEnvironment(o);
  if (o.recordsCommand) return RunRecordsCommand(o, io.out, io.err, io.stop);
  // Records are read from files, from the record database, or both: with
  // neither there is nothing to read.
  if ((o.historySerial || o.report) && o.recordFiles.empty() && !o.recordDb) {
    io.err << "zevlink-cli: "
           << (o.report ? "report needs a record file (report [OPTIONS] FILE...; - for standard input) or --record-db"
                        : "history needs a serial number and a record file (history SERIAL FILE...) or --record-db")
           << "\nTry 'zevlink-cli --help'.\n";
    return kExitUsage;
  }
  if (o.historySerial) return RunHistory(*o.historySerial, o.recordFiles, io, &o);
  if (o.report) return RunReport(o, io);
  // The option names the operator; the environment stands in for it, and
  // is held to the same rules.
  CliOptions run = o;
  if (!run.operatorName) {
    if (const std::optional<std::string> name = OperatorFromEnvironment()) {
      if (const std::string error = OperatorNameError("ZEVLINK_OPERATOR", *name); !error.empty()) {
        io.err << "zevlink-cli: " << error << '\n';
        return kExitUsage;
      }
      run.operatorName = name;
    }
  }
  return RunCommandsOn(channel, run, io);
}

}  // namespace

int CliMain(const std::vector<std::string>& args, CliIo& io) { return CliMainOn(nullptr, args, io); }

int CliMainOnChannel(SerialChannel& channel, const std::vector<std::string>& args, CliIo& io) {
  return CliMainOn(&channel, args, io);
}

}  // namespace zev::cli
