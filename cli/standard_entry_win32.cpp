// The command-line program's entry on Windows: the arguments as UTF-8 from
// the wide command line, UTF-8 on the console, Ctrl+C and Ctrl+Break as a
// request to stop.

#include <windows.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_program.h"
#include "cli/status_printer.h"
#include "cli/verdict.h"
#include "cli/stop_note.h"
#include "cli/terminal_keys.h"
#include "cli/standard_entry.h"
#include "link/serial_channel.h"
#include "text/wide_text.h"

namespace zev::cli {

namespace {

// Set by the first stop request; every session of the run reads it as its own.
std::atomic<bool> g_stopRequested{false};
WatchSignals g_watch;

// Runs on a thread of its own that the system starts. The first request
// lets the running command end through its failure path at the next
// transaction and hands the box back; a second one is the user insisting.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (g_stopRequested.load()) {
    RestoreTerminalForExit();
    size_t length = 0;
    const char* note = StopNote(length);
    DWORD noteWritten = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), note, static_cast<DWORD>(length), &noteWritten, nullptr);
    ReleaseHeldPortForExit();
    ExitProcess(kExitInterrupted);
  }
  g_stopRequested.store(true);
  if (g_watch.tableShowsStop.load()) return TRUE;
  static const char kNote[] = "\nzevlink-cli: stopping after the request on the wire (again to quit at once)\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), kNote, sizeof kNote - 1, &written, nullptr);
  return TRUE;
}

// argv as the C runtime gives it is in the ANSI code page, which loses
// every letter outside it; the wide command line has them all.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  if (wide == nullptr) {
    args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    return args;
  }
  for (int i = 1; i < n; ++i) args.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace

int StandardMain(int argc, char** argv) {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  std::vector<std::string> args = Utf8Arguments(argc, argv);
  CliIo io{std::cout, std::cerr, ::_isatty(_fileno(stdout)) != 0, ::_isatty(_fileno(stdin)) != 0,
           []() -> std::optional<std::string> {
             std::string line;
             if (!std::getline(std::cin, line)) return std::nullopt;
             if (!line.empty() && line.back() == '\r') line.pop_back();
             return line;
           }};
  // A record file on standard input ("-") is read as the bytes a file holds;
  // CR LF line ends are taken by the reader itself.
  io.in = &std::cin;
  // The JSON record, with the system's reason when it does not all go out.
  io.stop = &g_stopRequested;
  io.watchSignals = &g_watch;
  io.writeOut = [](const std::string& bytes) -> std::string {
    std::cout.flush();
    const int fd = _fileno(stdout);
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      const int w = ::_write(fd, p, static_cast<unsigned>(std::min<size_t>(left, 1u << 30)));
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
