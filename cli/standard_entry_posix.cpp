#include "cli/standard_entry.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_program.h"
#include "cli/status_printer.h"
#include "cli/verdict.h"
#include "cli/stop_note.h"
#include "cli/terminal_keys.h"
#include "link/serial_channel.h"

namespace zev::cli {

namespace {

// Set by the first stop request; every session of the run reads it as its own.
std::atomic<bool> g_stopRequested{false};
WatchSignals g_watch;

// The first stop request lets the running command end through its failure
// path at the next transaction and hands the box back; a second one is the
// user insisting, and ends the process at once, saying what the box may
// hold as it goes. Under --watch, SIGTERM (a service manager stopping the
// bench) only asks the watch to take no new box and to end once the boxes
// at work are done; Ctrl-C keeps its meaning.
void OnStopSignal(int sig) {
  if (sig == SIGTERM && g_watch.termFinishes.load() && !g_stopRequested.load()) {
    if (!g_watch.finish.exchange(true) && !g_watch.tableShowsStop.load()) {
      static const char kFinish[] =
          "\nzevlink-cli: finishing: no new box is taken; the boxes at work finish their commands\n";
      ssize_t ignored = ::write(STDERR_FILENO, kFinish, sizeof kFinish - 1);
      (void)ignored;
    }
    return;
  }
  if (g_stopRequested.load()) {
    RestoreTerminalForExit();
    size_t length = 0;
    const char* note = StopNote(length);
    ssize_t ignored = ::write(STDERR_FILENO, note, length);
    (void)ignored;
    ReleaseHeldPortForExit();
    _exit(kExitInterrupted);
  }
  g_stopRequested.store(true);
  if (g_watch.tableShowsStop.load()) return;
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
  // The JSON record goes out in as few writes as the system takes, with
  // the system's reason when it does not all go out (a full disk, a reader
  // that has gone away: SIGPIPE is ignored above, so that shows as EPIPE).
  io.in = &std::cin;
  io.stop = &g_stopRequested;
  io.watchSignals = &g_watch;
  io.writeOut = [](const std::string& bytes) -> std::string {
    std::cout.flush();
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      const ssize_t w = ::write(STDOUT_FILENO, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return std::strerror(errno);
      if (w == 0) return "it took no more bytes";
      p += w;
      left -= static_cast<size_t>(w);
    }
    return {};
  };
  return CliMain(args, io);
}

}  // namespace zev::cli
