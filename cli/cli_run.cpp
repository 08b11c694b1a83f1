#include "cli/cli_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <csignal>
#include <deque>
#include <filesystem>
#include <iostream>

#include "app/zevsetup_app.h"
#include "app/zevsetup_dlg.h"
#include "cli/box_lines.h"
#include "cli/json.h"
#include "cli/link_trace.h"
#include "cli/list_ports.h"
#include "cli/outcome.h"
#include "cli/settings_check.h"
#include "cli/sha256.h"
#include "cli/stop_note.h"
#include "cli/verify_backup.h"
#include "files/appended_line.h"
#include "files/replacement_file.h"
#include "firmware/firmware_update.h"
#include "firmware/maintenance_files.h"
#include "firmware/version_codes.h"
#include "gui/framework/framework_state.h"
#include "gui/framework/message_box.h"
#include "gui/headless/headless_backend.h"
#include "link/interrupt.h"
#include "link/loader_link.h"
#include "loader/loader_commands.h"
#include "link/line_speeds.h"
#include "link/port_names.h"
#include "logic/logic_steps.h"
#include "resources/product_version.h"
#include "resources/resource_ids.h"
#include "text/utf8_path.h"
#include "text/ascii.h"

namespace zev::cli {

namespace res = zev::res;

// ------------------------------------------------------------ printing

int StatusPrinter::ProgressPercent(const std::string& text) {
  const std::string tail = "% )";
  if (text.size() < tail.size() || text.compare(text.size() - tail.size(), tail.size(), tail) != 0) return -1;
  size_t open = text.rfind("( ");
  if (open == std::string::npos) return -1;
  size_t first = open + 2, last = text.size() - tail.size();
  if (first >= last || last - first > 3) return -1;
  int percent = 0;
  for (size_t i = first; i < last; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    percent = percent * 10 + (text[i] - '0');
  }
  return percent;
}

bool StatusPrinter::IsProgressText(const std::string& text) { return ProgressPercent(text) >= 0; }

void StatusPrinter::Print(const std::string& text) {
  const int percent = ProgressPercent(text);
  if (percent >= 0 && m_terminal) {
    m_out << "\r\033[K" << text << std::flush;
    m_open = true;
    return;
  }
  if (percent < 0) m_lastText = text;
  if (percent >= 0) {
    const std::string phase = text.substr(0, text.rfind("( "));
    const int tenth = percent / 10;
    if (phase == m_phase && tenth <= m_tenth) {
      // Written only if the phase ends here.
      m_owed = text != m_lastProgress ? text : std::string();
      return;
    }
    // A further step of the same phase makes the owed percentage moot; a
    // new phase first ends the one before at its last percentage.
    if (phase == m_phase) m_owed.clear();
    EndLine();
    m_phase = phase;
    m_tenth = tenth;
    m_lastProgress = text;
  } else {
    EndLine();
    m_phase.clear();
    m_tenth = -1;
    m_lastProgress.clear();
  }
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

int ButtonOf(Command c) {
  switch (c) {
    case Command::kConnect: return res::kConnectButton;
    case Command::kCurrent: return res::kCurrentButton;
    case Command::kUpdate: return res::kUpdateButton;
    case Command::kErase: return res::kEraseButton;
    case Command::kTransmit: return res::kTransmitButton;
    default: break;  // no button: run by the command line itself
  }
  return 0;
}

int SelectionOf(const HeadlessWindow& w, int controlId) {
  const HeadlessControl* c = w.Control(controlId);
  return c != nullptr ? c->selection : -1;
}

bool EnabledOf(const HeadlessWindow& w, int controlId) {
  const HeadlessControl* c = w.Control(controlId);
  return c != nullptr && c->enabled;
}

using Identity = BoxIdentity;

JsonValue VersionJson(uint16_t v) {
  if (v == 0 || v > 255) return JsonValue();
  return JsonValue(VersionText(v));
}

JsonValue TextJson(const std::string& s) { return s.empty() ? JsonValue() : JsonValue(s); }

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

JsonValue FileJson(const std::string& base, uint16_t version) {
  JsonValue o = JsonValue::MakeObject();
  std::string path = version == 0 ? std::string() : MaintenanceFilePath(base, version);
  std::optional<std::string> sha = path.empty() ? std::nullopt : Sha256OfFile(path);
  o.Set("path", TextJson(path));
  o.Set("version", VersionJson(version));
  o.Set("sha256", sha ? JsonValue(*sha) : JsonValue());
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

CZevsetupDlg* MainDialog() {
  CWinApp* app = AfxGetApp();
  return app != nullptr ? static_cast<CZevsetupDlg*>(app->m_pMainWnd) : nullptr;
}

struct CommandRecord {
  CommandObservation seen;
  CommandOutcome outcome;
  std::vector<std::string> messages;
  CZevsetupDlg::Step step = CZevsetupDlg::Step::kNone;
  // Requests that erase or program went out while the command ran.
  uint32_t changesSent = 0;
  // For Transmit once past its data exchange: the texts it wrote from.
  std::optional<NetworkSettings> transmitted;
  // How a command without a button went: the command line ran it itself.
  std::optional<CommandOutcome> direct;
  // While it runs: the requests that erase or program, counted as they go
  // out (one still waiting for its answer among them), and the loader code
  // of the last one.
  uint32_t changesOnWire = 0;
  uint8_t lastChange = 0;
  bool reported = false;
};

// What a stopped command may have left behind in the box, and what to do.
std::string StateAfterInterrupt(const CommandRecord& r) {
  using Step = CZevsetupDlg::Step;
  if (r.changesSent == 0) return "the box was not changed";
  switch (r.step) {
    case Step::kFirmwareErase:
    case Step::kFirmwareProgram:
      return "firmware erased: run update again";
    case Step::kFirmwareReadBack:
      return "firmware programmed, not marked valid: run update again";
    case Step::kLogicErase:
      return r.seen.command == Command::kErase ? "partly erased: run erase or update again"
                                               : "logic device erased: run update again";
    case Step::kLogicProgram:
    case Step::kLogicVerify:
      // The signature goes in last, so the box does not claim the new logic.
      return r.seen.command == Command::kErase ? "partly erased: run erase or update again"
                                               : "logic device partly programmed, not signed: run update again";
    case Step::kFlashErase:
      return "partly erased: run erase or update again";
    case Step::kSetup:
      return "setup partly written: run transmit again";
    case Step::kIdentify:
      return "updated, but the new versions were not read back: run current";
    default:
      break;
  }
  if (r.seen.command == Command::kErase) return "partly erased: run erase or update again";
  if (r.seen.command == Command::kTransmit) return "setup partly written: run transmit again";
  if (r.seen.command == Command::kRestore) return "flash partly restored, not marked valid: run restore again";
  return "firmware updated, logic not: run update again";
}

// What a command that passed has left in the box.
std::string StateAfterCompletion(Command command) {
  switch (command) {
    case Command::kUpdate: return "update complete: the box has the newest firmware and logic versions";
    case Command::kErase: return "erase complete: the flash sectors and the logic device are erased";
    case Command::kTransmit: return "transmit complete: the setup is written";
    case Command::kRestore: return "restore complete: the backup is in flash and marked valid";
    default: break;
  }
  return "the box was not changed";
}

// A command still running, as StateAfterInterrupt would see it had it
// stopped now: its changes are those that went out, and for Update the last
// of them tells the firmware from the logic.
CommandRecord AsIfStopped(const CommandRecord& running) {
  CommandRecord r = running;
  r.changesSent = running.changesOnWire;
  if (running.seen.command == Command::kUpdate && running.changesOnWire > 0) {
    const auto code = static_cast<LoaderCode>(running.lastChange);
    r.step = code == LoaderCode::kEraseSector || code == LoaderCode::kProgramMemory ? CZevsetupDlg::Step::kFirmwareProgram
             : code == LoaderCode::kEraseLogic                                       ? CZevsetupDlg::Step::kLogicErase
                                                                                     : CZevsetupDlg::Step::kLogicProgram;
  }
  return r;
}

// What the box holds when the run stops now: the work of the last command
// that changed it, complete when that command passed (a stop that comes
// after it takes nothing away), partial when it was the one stopped.
std::string StateAtStop(const std::deque<CommandRecord>& records) {
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (!it->reported) {
      if (it->changesOnWire > 0) return StateAfterInterrupt(AsIfStopped(*it));
      continue;
    }
    if (it->changesSent == 0) continue;
    return it->outcome.passed ? StateAfterCompletion(it->seen.command) : StateAfterInterrupt(*it);
  }
  return "the box was not changed";
}

// Drives the main dialog as a user would: the settings first, then for each
// command its button and, once the dialog has handled the press, the
// dialog's own report of it. Whatever is left (Ok or Cancel) is the
// backend's to close.
class Run : private HeadlessDriver {
 public:
  Run(const CliOptions& options, CliIo& io)
      : m_o(options), m_io(io), m_printer(io.out, io.stdoutIsTerminal),
        m_start(std::chrono::steady_clock::now()), m_startedAt(std::chrono::system_clock::now()),
        m_activity(options.trace ? &io.err : nullptr, [this] { return ElapsedMs(); }) {
    m_commands.push_back(Command::kConnect);
    for (Command c : options.commands) {
      // Connect runs first in every run, and once: its button is disabled after it succeeded.
      if (c != Command::kConnect) m_commands.push_back(c);
    }
    m_activity.WatchRequests([this](uint8_t code) { OnRequestSent(code); });
    PrepareNote();
  }

  int Execute();

 private:
  uint32_t ElapsedMs() const {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start).count());
  }
  bool PrintsStatus() const { return !m_o.json && !m_o.quiet; }

  // One step each time the dialog waits for input.
  bool OnIdle(HeadlessInput& input) override;
  void EnterSettings(HeadlessInput& input);
  void Press(HeadlessInput& input);
  // True when the next command is to be pressed.
  bool Report();
  Identity ReadIdentity() const;
  JsonValue Document(int exitCode) const;
  // Writes the record wherever it was asked for; false when any copy of it
  // could not be written whole (each named on standard error).
  bool WriteRecord(int exitCode);
  void OnRequestSent(uint8_t code);
  // Readies the line a second stop request writes, for the state as it is now.
  void PrepareNote();

  const CliOptions& m_o;
  CliIo& m_io;
  StatusPrinter m_printer;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::system_clock::time_point m_startedAt;
  LinkActivity m_activity;
  std::vector<Command> m_commands;
  enum class Next { kSettings, kPress, kReport, kNothing } m_next = Next::kSettings;
  size_t m_index = 0;  // the command pressed next, or reported next
  std::deque<CommandRecord> m_records;
  CommandRecord* m_current = nullptr;
  bool m_questionPrinted = false;
  std::string m_note;

  std::string m_portText;
  // The device the port name stood for when Connect opened it.
  std::string m_device;
  uint32_t m_speed = 0;
  uint16_t m_newestFirmware = 0, m_newestLogic = 0;
  bool m_mergeRecords = false;  // how an update of this run programs the firmware
  std::optional<Identity> m_before, m_after;
};

Identity Run::ReadIdentity() const {
  Identity id;
  if (const CZevsetupDlg* d = MainDialog()) {
    id.loader = d->m_LoaderVersion;
    id.firmware = d->m_CurrentFirmware;
    id.logic = d->m_CurrentLogic;
    id.serial = d->m_SerialNumber;
    id.mac = d->m_MacText;
  }
  return id;
}

bool Run::OnIdle(HeadlessInput& input) {
  switch (m_next) {
    case Next::kSettings:
      EnterSettings(input);
      m_next = Next::kPress;
      return true;
    case Next::kPress:
      Press(input);
      m_next = Next::kReport;
      return true;
    case Next::kReport:
      m_next = Report() ? Next::kPress : Next::kNothing;
      return true;
    case Next::kNothing:
      break;
  }
  return false;
}

void Run::EnterSettings(HeadlessInput& input) {
  if (const CZevsetupDlg* d = MainDialog()) {
    m_newestFirmware = d->m_NewestFirmware;
    m_newestLogic = d->m_NewestLogic;
  }
  if (m_o.port) {
    int index = ListedPortIndex(*m_o.port);
    if (const CZevsetupDlg* d = MainDialog(); d != nullptr && index < 0) {
      // A device the list offers is chosen there, as a click would.
      auto it = std::find(d->m_PortDevices.begin(), d->m_PortDevices.end(), *m_o.port);
      if (it != d->m_PortDevices.end()) index = kListedComPorts + static_cast<int>(it - d->m_PortDevices.begin());
    }
    if (index < 0) {
      // A device path has no entry in the port list: the dialog opens it as
      // it stands. The list shows the COM name the settings map to it, if
      // any, so that --save keeps a meaningful index.
      for (const auto& [com, device] : CurrentPortMap()) {
        if (device == *m_o.port && com >= 1 && com <= kListedComPorts) {
          index = com - 1;
          break;
        }
      }
      if (CZevsetupDlg* d = MainDialog()) d->m_PortDevice = *m_o.port;
    }
    if (index >= 0) input.Choose(res::kPortList, index);
  }
  if (CZevsetupDlg* d = MainDialog()) {
    if (m_o.mergeRecords) d->m_MergeRecords = true;
    d->m_VerifyImage = m_o.verifyImage;
    if (m_o.attempts) d->m_ConnectAttempts = *m_o.attempts;
    // A silent box keeps Connect trying for half a minute: a terminal shows
    // that it is still at work. The first round needs no word.
    d->m_OnConnectAttempt = [this](int attempt, int attempts) {
      if (attempt > 1 && PrintsStatus()) m_printer.ShowAttempt(attempt, attempts);
    };
    m_mergeRecords = d->m_MergeRecords;
  }
  if (m_o.speedIndex) input.Choose(res::kSpeedList, *m_o.speedIndex);
  if (m_o.ip) input.Type(res::kIpAddressEdit, *m_o.ip);
  if (m_o.mask) input.Type(res::kSubnetMaskEdit, *m_o.mask);
  if (m_o.gateway) input.Type(res::kGatewayEdit, *m_o.gateway);
  if (m_o.host) input.Type(res::kHostIpEdit, *m_o.host);
  if (m_o.config) input.Type(res::kConfigFileEdit, *m_o.config);
}

void Run::Press(HeadlessInput& input) {
  const Command c = m_commands[m_index];
  const HeadlessWindow& w = input.Window();
  if (c == Command::kConnect) {
    const int portIndex = SelectionOf(w, res::kPortList);
    const CZevsetupDlg* d = MainDialog();
    const int device = portIndex - kListedComPorts;
    if (m_o.port && ListedPortIndex(*m_o.port) < 0) {
      m_portText = *m_o.port;
    } else if (d != nullptr && device >= 0 && device < static_cast<int>(d->m_PortDevices.size())) {
      m_portText = d->m_PortDevices[device];
    } else {
      m_portText = portIndex >= 0 ? ComName(portIndex + 1) : std::string();
    }
    m_speed = LineSpeedForIndex(SelectionOf(w, res::kSpeedList));
  }
  m_current = &m_records.emplace_back();
  m_current->seen.command = c;
  m_current->changesSent = LoaderCommands::Instance().ChangesSent();
  PrepareNote();
  if (IsFlashCommand(c)) {
    // On the link the dialog's Connect opened; its texts go to the dialog's StatusLine.
    FlashCommandInput flash;
    flash.file = c == Command::kBackup ? m_o.backupFile.value_or("") : m_o.restoreFile.value_or("");
    if (const CZevsetupDlg* d = MainDialog()) flash.boxSerial = d->m_SerialNumber;
    flash.otherBox = m_o.otherBox;
    flash.confirm = [this](const std::string& question) {
      m_printer.EndLine();
      return AnswerQuestion("zevlink-cli: " + question, "restore", m_o.yes, m_io) == IDYES;
    };
    m_current->direct = RunFlashCommand(c, flash, [](const std::string& text) {
      if (CZevsetupDlg* d = MainDialog()) d->m_StatusLine.SetWindowText(text);
    });
  } else if (EnabledOf(w, ButtonOf(c))) {
    input.Click(ButtonOf(c));
  } else {
    m_current->seen.buttonDisabled = true;
  }
}

bool Run::Report() {
  const size_t index = m_index++;
  CommandRecord& r = *m_current;
  r.changesSent = LoaderCommands::Instance().ChangesSent() - r.changesSent;
  // The command set counts a request once it has its outcome; one that went
  // out and was then cut short by a stop (no answer, no retry) is not among
  // them, but the box may have carried it out all the same.
  r.changesSent = std::max(r.changesSent, r.changesOnWire);
  if (const CZevsetupDlg* d = MainDialog(); d != nullptr && !r.seen.buttonDisabled && !r.direct) {
    const CZevsetupDlg::CommandOutcome& last = d->LastOutcome();
    CommandObservation::DialogReport report;
    report.passed = last.passed;
    report.resultCode = last.resultCode;
    report.fileProblem = last.fileProblem;
    report.step = CZevsetupDlg::StepName(last.step);
    report.causeCode = last.causeCode;
    report.detail = last.detail;
    report.noLoader = last.step == CZevsetupDlg::Step::kNoLoader;
    r.seen.dialog = report;
    r.step = last.step;
  }
  r.outcome = r.direct ? *r.direct : ClassifyCommand(r.seen);
  if (r.seen.command == Command::kUpdate && r.seen.buttonDisabled && m_newestFirmware == 0 && m_newestLogic == 0) {
    // Nothing to compare the box with is not "up to date".
    r.outcome = NoMaintenanceFiles(MaintenanceDirectory());
  }
  if (const CZevsetupDlg* d = MainDialog();
      d != nullptr && r.seen.command == Command::kTransmit && !r.seen.buttonDisabled &&
      r.step != CZevsetupDlg::Step::kSettings) {
    r.transmitted = NetworkSettings{d->m_IpAddress, d->m_SubnetMask, d->m_Gateway, d->m_HostIp, d->m_ConfigFile};
  }
  if (const CZevsetupDlg* d = MainDialog(); d != nullptr && r.seen.command == Command::kConnect) {
    // The port as Connect took it from the list (or the path given), and
    // what that name opened.
    m_device = ResolvePortDevice(d->m_PortDevice.empty() ? PortName(d->m_PortIndex) : d->m_PortDevice,
                                 CurrentPortMap());
  }
  if (r.seen.command == Command::kConnect) {
    m_before = ReadIdentity();
    // The record names the speed the box agreed to, which is the one the work ran at.
    if (r.outcome.passed && LoaderLink::Instance().IsOpen()) m_speed = LoaderLink::Instance().LineSpeed();
  }
  m_after = ReadIdentity();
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
  if (InterruptRequested()) return false;  // the dialog is closed as Cancel closes it: the box is handed back
  return r.outcome.passed && index + 1 < m_commands.size();
}

void Run::OnRequestSent(uint8_t code) {
  if (m_current == nullptr || !LoaderCommands::ChangesTheBox(static_cast<LoaderCode>(code))) return;
  ++m_current->changesOnWire;
  m_current->lastChange = code;
  PrepareNote();
}

void Run::PrepareNote() {
  std::string note = "zevlink-cli: quit at once: " + StateAtStop(m_records) + "\n";
  if (note == m_note) return;
  m_note = std::move(note);
  PrepareStopNote(m_note);
}

JsonValue Run::Document(int exitCode) const {
  JsonValue doc = JsonValue::MakeObject();
  doc.Set("tool_version", res::ProductVersion());
  doc.Set("started", UtcTimestamp(m_startedAt));
  doc.Set("finished", UtcTimestamp(std::chrono::system_clock::now()));
  doc.Set("port", TextJson(m_portText));
  doc.Set("device", TextJson(m_device));
  doc.Set("speed", m_speed == 0 ? JsonValue() : JsonValue(m_speed));
  doc.Set("before", IdentityJson(m_before));
  doc.Set("after", IdentityJson(m_after));
  JsonValue files = JsonValue::MakeObject();
  files.Set("directory", MaintenanceDirectory());
  files.Set("firmware", FileJson(kFirmwareBaseName, m_newestFirmware));
  // The logic file this box is (or would be) programmed from.
  files.Set("logic", FileJson(LogicFileBaseName(m_after ? m_after->serial : std::string()), m_newestLogic));
  doc.Set("files", files);
  doc.Set("mergeRecords", m_mergeRecords);
  JsonValue commands = JsonValue::MakeArray();
  for (const auto& r : m_records) {
    JsonValue c = JsonValue::MakeObject();
    c.Set("name", CommandName(r.seen.command));
    c.Set("result", r.outcome.passed ? "passed" : "failed");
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
    if (!r.outcome.passed) {
      c.Set("code", r.outcome.resultCode ? JsonValue(*r.outcome.resultCode) : JsonValue());
      c.Set("reason", r.outcome.reason);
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
      }
      c.Set("settings", settings);
    }
    commands.Push(c);
  }
  doc.Set("commands", commands);
  doc.Set("exit", exitCode);
  return doc;
}

bool Run::WriteRecord(int exitCode) {
  if (!m_o.json && !m_o.recordFile && !m_o.recordAppendFile) return true;
  const std::string record = Document(exitCode).Serialize() + "\n";
  bool whole = true;
  if (m_o.recordFile) {
    ReplacementFile file;
    if (!file.Open(*m_o.recordFile) || !file.Write(record.data(), record.size()) || !file.Commit()) {
      m_io.err << "zevlink-cli: --record: the JSON record was not written, " << *m_o.recordFile
               << " is as it was: " << file.Error() << '\n';
      whole = false;
    }
  }
  if (m_o.recordAppendFile) {
    std::string error;
    if (!AppendWholeLine(*m_o.recordAppendFile, record, error)) {
      m_io.err << "zevlink-cli: --record-append: the JSON record was not appended: " << error << '\n';
      whole = false;
    }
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
    }
  }
  m_io.err << std::flush;
  return whole;
}

int Run::Execute() {
  HeadlessBackend ui;
  ScopedDialogBackend installed(ui);
  ScopedTraceSink sink(LoaderLink::Instance(), m_activity);

  ui.onStatusLine = [this](const std::string& text) {
    if (m_current != nullptr) m_current->seen.statusTexts.push_back(text);
    // The dialog clears the line when it opens; an empty line says nothing in a log.
    if (PrintsStatus() && !text.empty()) m_printer.Print(text);
  };
  ui.answerPolicy = [this](const MessageBoxRecord& box) {
    // The dialog's one Yes/No question is the one Erase asks before it
    // erases; known by when it comes, not by its words.
    if ((box.type & MB_TYPEMASK) == MB_YESNO && m_current != nullptr && m_current->seen.command == Command::kErase) {
      m_printer.EndLine();
      int answer = AnswerEraseQuestion(m_o.yes, m_io);
      m_questionPrinted = true;
      if (answer != IDYES && m_current != nullptr) m_current->seen.declined = true;
      return answer;
    }
    return MessageBoxDefaultAnswer(box.type);
  };
  ui.onMessageBox = [this](const MessageBoxRecord& box) {
    const std::string line = box.caption + ": " + box.text;
    if (m_current != nullptr) {
      m_current->seen.boxes.push_back({box.text, box.caption});
      m_current->messages.push_back(line);
    }
    if (m_questionPrinted) {
      m_questionPrinted = false;
      return;
    }
    m_printer.EndLine();
    m_io.err << line << '\n' << std::flush;
  };
  ui.SetFinish(m_o.save ? HeadlessBackend::Finish::kOk : HeadlessBackend::Finish::kCancel);
  ui.SetDriver(this);

  CZevsetupApp app;
  // The window takes what it cannot use in silence; a technician at a
  // command line is told which value in which file to correct.
  app.SetRegistryKey(kCompanyKey);
  if (ProfileStore* store = app.Profile()) {
    for (const std::string& line : RefusedSettings(*store, m_o)) m_io.err << "zevlink-cli: " << line << '\n';
  }
  app.InitInstance();
  m_printer.EndLine();

  for (const auto& e : ui.InputErrors()) m_io.err << "zevlink-cli: " << e << '\n';

  // A --save that did not save is a failure of the run, whatever the box did.
  std::string saveFailure;
  if (m_o.save && !m_records.empty()) {
    const std::string where = app.Profile() != nullptr ? app.Profile()->Location() : std::string("the settings");
    if (app.LastDialogResult() != IDOK) {
      saveFailure = "--save: nothing was written to " + where + ": the window refused its settings";
    } else if (app.SettingsWriteFailed()) {
      const ProfileStore* store = app.Profile();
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
  if (m_records.empty()) {
    m_io.err << "zevlink-cli: the dialog could not be run\n";
    exitCode = kExitFailed;
  }
  if (InterruptRequested()) {
    // The last command is the one that was stopped, or one that had passed
    // when the stop came.
    m_io.err << "zevlink-cli: interrupted: " << StateAtStop(m_records) << '\n';
    exitCode = kExitInterrupted;
  } else if (failed != nullptr) {
    m_io.err << FailureLine(failed->seen.command, failed->outcome) << '\n';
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

}  // namespace

int RunCommands(const CliOptions& options, CliIo& io) {
  if (options.filesDir) {
    std::error_code ec;
    if (!std::filesystem::is_directory(PathFromUtf8(*options.filesDir), ec)) {
      io.err << "zevlink-cli: --files: " << *options.filesDir << " is not a directory\n";
      return kExitUsage;
    }
    SetMaintenanceDirectory(*options.filesDir);
  }
  Run run(options, io);
  int exitCode = run.Execute();
  if (options.filesDir) SetMaintenanceDirectory("");
  return exitCode;
}

int RunListPorts(CliIo& io) {
  PortScan scan;
  scan.onBoardPresent = OnBoardPortPresent;
  scan.access = CheckPortAccess;
  CZevsetupApp app;
  scan.portMap = app.ReadPortMap();
  app.SetRegistryKey(kCompanyKey);
  if (ProfileStore* store = app.Profile()) scan.refused = RefusedPortEntries(store->ReadSection(kPortsSection));
  // Entries beyond the port list are among the refused ones, not devices' names.
  std::erase_if(scan.portMap, [](const auto& entry) { return entry.first > kListedComPorts; });
  const PortListing listing = ListSerialPorts(scan);
  for (const auto& line : listing.lines) io.out << line << '\n';
  io.out << std::flush;
  if (listing.lines.empty()) io.err << "zevlink-cli: no serial devices found\n";
  for (const auto& line : listing.advice) io.err << "zevlink-cli: " << line << '\n';
  return kExitPassed;
}

int CliMain(const std::vector<std::string>& args, CliIo& io) {
  ParseResult parsed = ParseCliOptions(args);
  if (!parsed.error.empty()) {
    io.err << "zevlink-cli: " << parsed.error << "\nTry 'zevlink-cli --help'.\n";
    return kExitUsage;
  }
  const CliOptions& o = parsed.options;
  if (o.help) {
    io.out << HelpText();
    return kExitPassed;
  }
  if (o.version) {
    io.out << VersionLine();
    return kExitPassed;
  }
  if (o.listPorts) return RunListPorts(io);
  return RunCommands(o, io);
}

}  // namespace zev::cli
