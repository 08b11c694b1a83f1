#pragma once
// Where one zevlink-cli run reads and writes: its standard streams, whether
// they are terminals, and what it shares with the process's signal handlers.

#include <atomic>
#include <chrono>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "files/appended_line.h"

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
  // How long a --record-append file that another program keeps locked is
  // waited for before the record is given up. Tests shorten it.
  std::chrono::milliseconds recordLockWait{std::chrono::seconds(kAppendLockWaitSeconds)};
};

}  // namespace zev::cli
