#pragma once
// Inside one box's run (box_run.cpp, and its JSON record in
// run_record.cpp): what it keeps of each command, and the run itself.
// Only those two include this.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/box_run.h"
#include "cli/box_lines.h"
#include "cli/json.h"
#include "cli/link_trace.h"
#include "cli/record_files.h"
#include "cli/status_printer.h"
#include "cli/verify_backup.h"
#include "gui/settings/profile_store.h"
#include "loader/box_session.h"
#include "loader/loader_commands.h"
#include "loader/target_identity.h"
#include "procedures/box_procedures.h"
#include "procedures/box_state.h"
#include "procedures/event_texts.h"
#include "resources/string_table.h"

namespace zev::cli {

namespace res = zev::res;
using Identity = BoxIdentity;

// The five network texts as the dialog held them.
struct NetworkSettings {
  std::string ip, mask, gateway, host, config;
};

// The texts a message box showed: its words and its caption.
struct ShownBox {
  std::string text;
  std::string caption;
};

// Everything one command showed, gathered while it ran, for the record.
struct CommandSeen {
  Command command = Command::kConnect;
  std::vector<std::string> statusTexts;
  std::vector<ShownBox> boxes;
  // The window would have the command's button disabled, so it was not run.
  bool buttonDisabled = false;
};

struct CommandRecord {
  CommandSeen seen;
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
  // How a command without a procedure of its own went: the command line
  // decided it itself (a plan without the box, a serial number served
  // elsewhere, maintenance files split over two folders).
  std::optional<CommandOutcome> direct;
  // backup and restore: the SHA-256 of their file as written or read.
  std::optional<std::string> fileSha256;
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

std::string StateAfterInterrupt(const CommandRecord& r);
CommandRecord AsIfStopped(const CommandRecord& running, const LoaderCommands& commands);
std::string StateAtStop(const std::deque<CommandRecord>& records, const LoaderCommands& commands);
bool ChangedTheBox(const std::deque<CommandRecord>& records, const LoaderCommands& commands);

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
    ShowBox(NoticeText(notice), caption != nullptr ? caption : res::AppTitle());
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
  // The failure of a command whose settings SettingsTaken refused.
  Outcome SettingRefused() const;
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
    return UpdateNeeded(m_newestFirmware, m_identity.firmwareVersion, m_newestLogic, m_identity.logicVersion).Any();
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

  // The settings' store, for a run of its own (a station's boxes get what
  // the station read); the settings, their port map and the maintenance
  // files as the run took them, once, before Connect.
  std::unique_ptr<ProfileStore> m_store;
  WindowSettings m_settings;
  PortMap m_portMap;
  MaintenanceFiles m_files;
  bool m_connected = false;
  // The box as the window's members would hold it.
  TargetIdentity m_identity;
  std::string m_mac;
  std::optional<Outcome> m_outcome;  // of the command running, once it has one

  std::string m_portText;
  // The device the port name stood for when Connect opened it.
  std::string m_device;
  uint32_t m_speed = 0;
  // What carries the port's bytes, by its name; and, on a raw TCP port,
  // whether -b told the server's speed (else the record has none).
  ChannelKind m_channelKind = ChannelKind::kSerial;
  bool m_speedTold = true;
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
  // The words the last refused setting was shown with.
  std::string m_refusedSetting;
  // Connect reached the box, but another port was serving its serial number.
  bool m_serialRefused = false;
  // The station's run this one belongs to (its own when it is alone), and
  // the machine it runs on.
  std::string m_sessionId;
  std::string m_hostName = StationHostName();
};

}  // namespace zev::cli
