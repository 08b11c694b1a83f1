#pragma once
// The parts of zevlink-cli's help that depend on the platform: what a port
// name is, and where the settings and the maintenance files are kept. Each
// text continues a line the help has begun and carries its own indentation
// (18 columns) after a line break; none ends in one.

#include <string>

namespace zev::cli {

struct PlatformHelp {
  std::string listPorts;       // what list-ports shows
  std::string portOption;      // after "-p, --port P    COM1..COM256 "
  std::string filesOption;     // after "--files DIR     the maintenance files "
  std::string settings;        // where the settings are, after "Settings: "
  std::string recordDbOption;  // after "--record-db CONNINFO  "
};

PlatformHelp HelpForThisPlatform();

}  // namespace zev::cli
