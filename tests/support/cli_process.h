#pragma once
// Runs the real zevlink-cli as a child process for an end-to-end test and
// collects its output and exit status.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/text_lines.h"

namespace zev::testing {

// Far beyond any run of the tests; only there so that a hanging program fails
// its test instead of the whole test run.
constexpr int kCliHangGuardMs = 120000;

// $ZEVLINK_CLI, or the one built beside the tests ("" when there is none).
std::string CliExecutable();

struct CliResult {
  int exitStatus = -1;  // -1: did not exit by itself (killed by the hang guard)
  double seconds = 0;   // from the start to the end of the run
  std::string out;
  std::string err;
  std::vector<std::string> OutLines() const { return Lines(out); }
  std::vector<std::string> ErrLines() const { return Lines(err); }
  bool OutHas(const std::string& line) const { return HasLine(OutLines(), line); }
  // With CliSetting::inputFromTerminal: the terminal's local modes
  // (termios c_lflag) once the program had ended; -1 unknown.
  long terminalLocalModes = -1;
  bool ErrHas(const std::string& line) const { return HasLine(ErrLines(), line); }
};

// Runs zevlink-cli with its settings in `configHome` and standard input from
// /dev/null. `onOutput` sees standard output as it grows.
CliResult RunCli(const std::vector<std::string>& args, const std::string& configHome,
                 const std::function<void(const std::string& out)>& onOutput = {}, int hangGuardMs = kCliHangGuardMs);

// Where a run's standard output goes, and as whom it runs.
struct CliSetting {
  enum class Output {
    kPipe,        // read into CliResult::out
    kTerminal,    // a pseudo-terminal with TERM=xterm, read into CliResult::out
    kFull,        // /dev/full: every write fails with ENOSPC
    kClosedPipe,  // a pipe whose reader has gone: every write fails with EPIPE
  };
  Output output = Output::kPipe;
  // With kTerminal: the terminal's size (0: as openpty leaves it), whether
  // standard error goes to it too (as on a technician's screen, where both
  // streams share one terminal), and whether standard input comes from it,
  // the process then in a session of its own with the terminal as its
  // controlling one (so that what TypeAtRunningCli types is read as keys).
  unsigned short columns = 0, rows = 0;
  bool errorsToTerminal = false;
  bool inputFromTerminal = false;
  // Run as this user and group instead (the tests run as root, whom file
  // permissions do not stop); -1: as the test itself.
  int uid = -1, gid = -1;
};
CliResult RunCli(const std::vector<std::string>& args, const std::string& configHome, const CliSetting& setting,
                 const std::function<void(const std::string& out)>& onOutput = {}, int hangGuardMs = kCliHangGuardMs);
// The process id of the zevlink-cli that RunCli is running (for a test that
// sends it a signal from `onOutput`); -1 outside a run.
pid_t RunningCliPid();
// Types `keys` on the running zevlink-cli's terminal (CliSetting::inputFromTerminal);
// true when they were written.
bool TypeAtRunningCli(const std::string& keys);
// Presses Ctrl-C twice at the running zevlink-cli, 200 ms apart, after 200 ms
// of letting it work; true when the second one was delivered.
bool InterruptRunningCliTwice();

}  // namespace zev::testing
