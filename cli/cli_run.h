#pragma once
// One run of zevlink-cli: the procedures behind the window's buttons
// (Connect, Current, Update, Erase, Transmit), and verify, backup and
// restore, run on a session of the run's own in the order the user named,
// and reported through the window's texts.

#include <atomic>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/zevsetup_app.h"
#include "cli/cli_options.h"
#include "cli/outcome.h"
#include "cli/plan.h"

namespace zev::cli {

// What the signal handlers share with a watch besides the stop request.
struct WatchSignals {
  // End the watch after the boxes at work: no new box is taken (SIGTERM
  // under --watch, or `q` typed on the terminal).
  std::atomic<bool> finish{false};
  // Set by a watch: SIGTERM then asks it to finish rather than to stop.
  std::atomic<bool> termFinishes{false};
  // Set while a live table shows the requests on its last line: a handler
  // then writes no line of its own, which would throw the redraw off.
  std::atomic<bool> tableShowsStop{false};
};

struct CliIo {
  std::ostream& out;
  std::ostream& err;
  // Standard output is a terminal that takes escapes: progress rewrites one line.
  bool stdoutIsTerminal = false;
  bool stdinIsTerminal = false;
  // One line from standard input, without its line end; nullopt at its end.
  std::function<std::optional<std::string>()> readLine;
  // Writes `bytes` to standard output after what `out` holds: "" when all
  // of them went out, else why not. Unset: written to `out`, whose state
  // tells.
  std::function<std::string(const std::string& bytes)> writeOut = nullptr;
  // Set when the user asks the run to stop (a signal handler sets it); the
  // sessions of the run read it as their own stop request. Unset: the run
  // is stopped only by what a test does to its session.
  const std::atomic<bool>* stop = nullptr;
  // Shared with the process's signal handlers; unset: a watch keeps its own.
  WatchSignals* watchSignals = nullptr;
  // Standard input as bytes, for a record file given as "-"; unset: none.
  std::istream* in = nullptr;
};

// Prints StatusLine texts: one line each, except progress texts
// ("... ( 42% )"): on a terminal a run of them rewrites one line in place;
// elsewhere (a pipe, a log, a dumb terminal) the first of each step of ten
// percent gets a line, so a log holds a few lines per phase, not a hundred,
// and so does the last percentage a phase reached, where it ended or
// failed, so that the log ends each phase where the window did.
class StatusPrinter {
 public:
  StatusPrinter(std::ostream& out, bool terminal) : m_out(out), m_terminal(terminal) {}
  // A text that is not progress.
  void Print(const std::string& text);
  // A progress text: `percent` of the phase whose opening text is `phase`.
  void PrintProgress(const std::string& text, const std::string& phase, int percent);
  // On a terminal: the last text with "attempt 3 of 10" after it, in place
  // of what the line showed; elsewhere nothing (a log has the outcome).
  void ShowAttempt(int attempt, int attempts);
  // Ends a line left open by progress, and writes a phase's last
  // percentage that is still owed, before anything else is written.
  void EndLine();


 private:
  std::ostream& m_out;
  bool m_terminal;
  bool m_open = false;
  // The phase ("Logic: Verifying ...") and step of ten of the last progress
  // line written off a terminal.
  std::string m_phase;
  int m_tenth = -1;
  // Off a terminal: the last progress text of the phase, while it has no
  // line of its own yet, and the last progress line written.
  std::string m_owed;
  std::string m_lastProgress;
  // The last text that was not progress, for ShowAttempt.
  std::string m_lastText;
};

// True when a terminal of this TERM takes the escape that clears a line:
// not "dumb", and not unset.
bool TerminalTakesEscapes(const char* term);

// The answer to `question`, as shown on `err`: Yes with --yes; otherwise
// asked on the terminal; declined, with a note on `err` that --yes would
// `action` ("erase"), when standard input is not a terminal. Returns IDYES
// or IDNO.
int AnswerQuestion(const std::string& question, const std::string& action, bool yes, const CliIo& io);
// AnswerQuestion for "Erase Flash and EPLD?".
int AnswerEraseQuestion(bool yes, const CliIo& io);

// Runs the commands; the exit status. Settings, maintenance directory and
// port map are taken as start-up takes them.
int RunCommands(const CliOptions& options, CliIo& io);

// What a station hands each of its boxes' runs: what start-up would read,
// read once for all of them (a run on a thread of its own reads no settings
// store and sets no process-wide state), and where the box's progress goes.
struct BoxRunContext {
  WindowSettings settings;
  uint16_t newestFirmware = 0, newestLogic = 0;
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
// `io`, while the caller keeps the process-wide state (port map,
// maintenance directory, the application object) unchanged.
BoxRunSummary RunBox(const CliOptions& options, CliIo& io, const BoxRunContext& context);

// list-ports with the [Ports] mapping of the settings; the exit status.
int RunListPorts(CliIo& io);

// Parse, run, print: everything main() does. The exit status.
int CliMain(const std::vector<std::string>& args, CliIo& io);

}  // namespace zev::cli
