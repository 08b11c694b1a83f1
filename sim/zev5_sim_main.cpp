// zev5-sim: a simulated ZEV5 boot loader on a pseudo-terminal.

#include <cstdio>
#include <string>
#include <vector>

#include "resources/product_version.h"
#include "sim/options.h"
#include "sim/pty_server.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zev5sim::SimOptions options;
  std::string error;
  if (!zev5sim::ParseOptions(args, options, error)) {
    std::fprintf(stderr, "zev5-sim: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(zev5sim::HelpText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    // The form zevlink and zevlink-cli print, so that one look at the
    // three tells whether they come from one build.
    std::printf("zev5-sim %s (ZEV5 ARM11/Cortex)\n", zev::res::ProductVersion());
    return 0;
  }
  return zev5sim::RunSimulator(options);
}
