#include "cli/box_run.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>

#include "cli/audit_identity.h"
#include "cli/box_run_state.h"
#include "cli/network_rules.h"
#include "cli/prompt.h"
#include "cli/record_files.h"
#include "cli/stop_note.h"
#include "files/sha256.h"
#include "firmware/firmware_update.h"
#include "link/line_speeds.h"
#include "link/loader_link.h"
#include "link/network_port.h"
#include "loader/loader_commands.h"
#include "loader/mac_address.h"
#include "logic/logic_steps.h"
#include "resources/string_table.h"
#include "setup/setup_inputs.h"
#include "text/terminal_text.h"
#include "text/utf8.h"

namespace zev::cli {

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


namespace {

// The maintenance file of `base` and `version` as it is now.
FileUsed FoundFile(const MaintenanceFiles& files, const std::string& base, uint16_t version) {
  if (version == 0 || version > 255) return {};
  const std::string path = files.PathOf(base, version);
  return {path, Sha256OfFile(path).value_or("")};
}


}  // namespace

Identity Run::CurrentIdentity() const {
  Identity id;
  id.loader = m_identity.loaderVersion;
  id.firmware = m_identity.firmwareVersion;
  id.logic = m_identity.logicVersion;
  id.serial = m_identity.serialNumber;
  id.mac = m_mac;
  return id;
}

namespace {

// What typing `text` into an edit leaves there: the first line, cut to the
// edit's limit (0: none).
std::string Typed(const std::string& text, int limit) {
  const std::string line = text.substr(0, text.find_first_of("\r\n"));
  return limit > 0 ? FirstCharacters(line, limit) : line;
}

}  // namespace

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
      for (const auto& [com, device] : m_portMap) {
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
  const std::string refusal = RefusedSetupInputText(m_settings.ip, m_settings.mask, m_settings.gateway, m_settings.host);
  if (refusal.empty()) return true;
  ShowBox(refusal, res::AppTitle());
  m_refusedSetting = refusal;
  return false;
}

Outcome Run::SettingRefused() const {
  Outcome refused;
  refused.Fail(Step::kSettings, kOk);
  refused.failure.refusal = m_refusedSetting;
  return refused;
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
    const ResolvedPort resolved = ResolvePort(port, m_portMap);
    m_device = resolved.device;
    m_channelKind = IsNetworkPortName(m_device) ? ParseNetworkPort(m_device).kind : ChannelKind::kSerial;
    m_speedTold = true;
    if (m_channelKind == ChannelKind::kSocket && !m_o.speedIndex) {
      // The server's speed is unknown: the time limits assume the slowest
      // line, and the record claims none.
      m_speed = kLineSpeeds[0];
      m_speedTold = false;
    }
    if (!SettingsTaken()) {
      m_outcome = SettingRefused();
      return;
    }
    ConnectInput input;
    input.port = resolved;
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
    flash.files = m_files;
    flash.confirm = [this](const std::string& question) {
      m_printer.EndLine();
      return AnswerQuestion("zevlink-cli: " + question, "restore", m_o.yes, m_io);
    };
    FlashCommandResult result = RunFlashCommand(*m_session, c, flash, *this);
    m_outcome = std::move(result.outcome);
    m_current->fileSha256 = result.fileSha256;
    if (m_outcome && !m_outcome->firmwareImage.path.empty()) m_firmwareFile = m_outcome->firmwareImage;
    return;
  }
  if (c == Command::kUpdate && m_connected) {
    // Whether there is anything to do cannot be told from half the files.
    if (!m_files.split.empty()) {
      m_current->direct = SplitMaintenanceFolders(m_files.split);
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
      input.filesDirectory = m_files.directory;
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
      m_current->seen.boxes.push_back({question, res::AppTitle()});
      m_current->messages.push_back(res::AppTitle() + ": " + question);
      m_printer.EndLine();
      if (!AnswerEraseQuestion(m_o.yes, m_io)) {
        m_outcome = Outcome{};
        m_outcome->failure.declined = true;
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
        m_outcome = SettingRefused();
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
      row == nullptr ? std::string() : RefusedSetupInputText(row->ip, row->mask, row->gateway, row->host);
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
    ShowBox(refusal, res::AppTitle());
    m_refusedSetting = refusal;
    m_outcome = SettingRefused();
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
    std::string line = std::string(part) + ": " + m_files.PathOf(base, newest) + ": " +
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
    // A lost connection stands for the step it cut short.
    const Failure& f = m_outcome->failure;
    r.step = f.step == Step::kConnectionLost ? f.lostDuring : f.step;
  }
  r.outcome = r.direct ? *r.direct : Verdict({r.seen.command, r.seen.buttonDisabled, m_outcome});
  if (r.fileSha256) r.outcome.fileSha256 = r.fileSha256;
  if (r.seen.command == Command::kUpdate && r.seen.buttonDisabled && m_newestFirmware == 0 && m_newestLogic == 0) {
    // Nothing to compare the box with is not "up to date".
    r.outcome = NoMaintenanceFiles(m_files.searched);
  }
  if (r.seen.command == Command::kConnect) {
    m_before = CurrentIdentity();
    if (r.outcome.passed) {
      m_serialAtConnect = m_identity.serialNumber;
      // Which logic file is this box's is known only now.
      m_logicFile = FoundFile(m_files, LogicFileBaseName(m_serialAtConnect), m_newestLogic);
      if (m_context != nullptr && m_context->onSerial) m_context->onSerial(m_serialAtConnect);
    }
    // The record names the speed the box agreed to, which is the one the work ran at.
    if (r.outcome.passed && m_session->Link().IsOpen()) m_speed = m_session->Link().LineSpeed();
    if (!m_speedTold) m_speed = 0;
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

namespace {

// The port and speed choices as the window's lists hold them: a stored
// choice the list has no entry for selects nothing.
void NormalizeListChoices(WindowSettings& s) {
  const bool deviceListed = std::find(s.portDevices.begin(), s.portDevices.end(), s.portDevice) != s.portDevices.end();
  if (s.portDevice.empty() || !deviceListed) {
    if (s.portIndex < 0 || s.portIndex >= kListedComPorts) s.portIndex = -1;
  }
  if (s.speedIndex < 0 || s.speedIndex >= kLineSpeedCount) s.speedIndex = -1;
}

}  // namespace

int Run::Execute() {
  ScopedTraceSink sink(m_session->Link(), m_activity);

  // The window takes what it cannot use in silence; a technician at a
  // command line is told which value in which file to correct.
  if (m_context != nullptr) {
    m_settings = m_context->settings;
    m_portMap = m_context->portMap;
    m_files = m_context->files;
  } else {
    m_store = OpenSettingsStore();
    if (m_store) {
      for (const std::string& line : RefusedSettings(*m_store, SettingsOverriddenBy(m_o))) {
        m_io.err << "zevlink-cli: " << line << '\n';
      }
    }
    m_portMap = ReadPortMap(m_store.get());
    m_settings = ReadWindowSettings(m_store.get());
    m_files = FindMaintenanceFiles(m_o.filesDir.value_or(""));
  }
  m_newestFirmware = m_files.newestFirmware;
  m_newestLogic = m_files.newestLogic;
  m_firmwareFile = FoundFile(m_files, kFirmwareBaseName, m_newestFirmware);
  m_logicFile = FoundFile(m_files, LogicFileBaseName(""), m_newestLogic);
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
  if (m_o.save && !m_records.empty() && m_context == nullptr) {
    const std::string where = m_store != nullptr ? m_store->Location() : std::string("the settings");
    if (!SettingsTaken()) {
      saveFailure = "--save: nothing was written to " + where + ": the window refused its settings";
    } else if (!WriteWindowSettings(m_store.get(), m_settings)) {
      saveFailure = "--save: the settings could not be written to " + where + ": " +
                    (m_store != nullptr ? WhySettingsCannotBeWritten(*m_store) : "there is no place for settings");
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


BoxRunSummary RunBox(const CliOptions& options, CliIo& io, const BoxRunContext& context) {
  const auto start = std::chrono::steady_clock::now();
  Run run(options, io, &context);
  BoxRunSummary summary = run.Summary(run.Execute());
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}


int RunOneBox(const CliOptions& options, CliIo& io, const Plan* plan, SerialChannel* channel) {
  Run run(options, io, nullptr, channel);
  if (plan != nullptr && options.planFile) run.UsePlan(plan, *options.planFile);
  return run.Execute();
}

}  // namespace zev::cli
