#include "cli/standard_entry.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "cli/outcome.h"
#include "link/interrupt.h"
#include "link/serial_channel.h"

namespace zev::cli {

namespace {

// The first stop request lets the running command end through its failure
// path at the next transaction and hands the box back; a second one is the
// user insisting, and ends the process at once.
void OnStopSignal(int) {
  if (InterruptRequested()) {
    ReleaseHeldPortForExit();
    _exit(kExitInterrupted);
  }
  RequestInterrupt();
  static const char kNote[] = "\nzevlink-cli: stopping after the request on the wire (again to quit at once)\n";
  ssize_t ignored = ::write(STDERR_FILENO, kNote, sizeof kNote - 1);
  (void)ignored;
}

void InstallStopHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait in poll() comes back and looks at the clock
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

int StandardMain(int argc, char** argv) {
  // A reader that goes away (a pipe into head) must not kill the run before
  // the box has been handed back to its firmware.
  std::signal(SIGPIPE, SIG_IGN);
  InstallStopHandlers();
  std::vector<std::string> args(argv + 1, argv + argc);
  // A terminal that cannot take the line-clearing escape is written to as a log is.
  const bool rewritable = ::isatty(STDOUT_FILENO) == 1 && TerminalTakesEscapes(std::getenv("TERM"));
  CliIo io{std::cout, std::cerr, rewritable, ::isatty(STDIN_FILENO) == 1,
           []() -> std::optional<std::string> {
             std::string line;
             if (!std::getline(std::cin, line)) return std::nullopt;
             return line;
           }};
  return CliMain(args, io);
}

}  // namespace zev::cli
