#include "cli/standard_entry.h"

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_run.h"

namespace zev::cli {

int StandardMain(int argc, char** argv) {
  // A reader that goes away (a pipe into head) must not kill the run before
  // the box has been handed back to its firmware.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  CliIo io{std::cout, std::cerr, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDIN_FILENO) == 1,
           []() -> std::optional<std::string> {
             std::string line;
             if (!std::getline(std::cin, line)) return std::nullopt;
             return line;
           }};
  return CliMain(args, io);
}

}  // namespace zev::cli
