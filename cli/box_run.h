#pragma once
// One box's run: the procedures behind the window's buttons (Connect,
// Current, Update, Erase, Transmit), and verify, backup and restore, run on
// a session of the run's own in the order the user named, and reported
// through the window's texts.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_io.h"
#include "cli/cli_options.h"
#include "cli/plan.h"
#include "cli/verdict.h"
#include "firmware/maintenance_files.h"
#include "link/port_names.h"
#include "link/serial_channel.h"
#include "settings/window_settings.h"

namespace zev::cli {

// What a station hands each of its boxes' runs: what start-up would read,
// read once for all of them (a run on a thread of its own reads no settings
// store and sets no process-wide state), and where the box's progress goes.
struct BoxRunContext {
  WindowSettings settings;
  PortMap portMap;
  MaintenanceFiles files;
  // Transmit's settings by serial number; nullptr: the options' own.
  const Plan* plan = nullptr;
  std::string planFile;
  // The station's run, shared by the records of all its boxes (a UUID).
  std::string session;
  // Every StatusLine text as the box shows it: `percent` is -1 for a text
  // that is not progress, `phase` the opening text of a progress text's phase.
  std::function<void(const std::string& text, const std::string& phase, int percent)> onStatus;
  // Set by a watch that sends the record database its records from a
  // thread of its own: the run only keeps its record for that sender
  // (true when it was kept; else the run stores it itself).
  std::function<bool(const std::string& record)> keepRecord;
  // The box's serial number, once Connect has read it.
  std::function<void(const std::string& serial)> onSerial;
  // Asked right after Connect has read the serial number, before anything
  // may change the box: "" when this box may be served, else why not (a
  // station's other port is serving that serial number). The run then
  // fails, the box handed back untouched. Unset: no box is refused.
  std::function<std::string(const std::string& serial)> claimSerial;
};

// How one box's run went, for a station's table, summary and exit status.
struct BoxRunSummary {
  std::string serial;
  // What was done: "update (updated), transmit".
  std::string done;
  bool passed = false;
  bool stopped = false;
  int exitCode = kExitPassed;
  // "passed", or why not in a few words.
  std::string result;
  double seconds = 0;
  // The box's firmware and logic versions after the run ("1.02", "" unknown).
  std::string firmwareAfter, logicAfter;
  // Update found the box up to date and did not touch it.
  bool alreadyUpToDate = false;
  // Connect reached the box and read who it is.
  bool connected = false;
  // After a failure, when the run had changed the box: what it may hold
  // now and what to do ("firmware erased: run update again"); "" otherwise.
  std::string boxState;
  // What the run warned of (a gateway outside the box's subnet, ...).
  std::vector<std::string> warnings;
  // The command that failed ("update") and its result code, when it had one.
  std::string failedCommand;
  std::optional<int> resultCode;
  // The run ended because the connection to the box was lost: the box went
  // away (or its adapter did) during the run.
  bool connectionLost = false;
  // A command wrote to the box's flash (or sent it a request that erases or
  // programs): a box found up to date whose setup was written again was
  // still changed.
  bool changedBox = false;
};

// Runs the commands on the box behind options.port with what `context`
// gives; its status lines and messages go to `io`, its record where the
// options ask. Safe to call on several threads at once, each with its own
// `io`: everything a run reads comes from its options and `context`.
BoxRunSummary RunBox(const CliOptions& options, CliIo& io, const BoxRunContext& context);

// A run of its own on the box behind options.port: it reads the settings,
// their port map and the maintenance files itself, once. Transmit's
// settings come from `plan` (the options' --plan) when it is given;
// `channel`, when given, is what its session talks through instead of the
// system's serial ports. The exit status.
int RunOneBox(const CliOptions& options, CliIo& io, const Plan* plan, SerialChannel* channel = nullptr);

}  // namespace zev::cli
