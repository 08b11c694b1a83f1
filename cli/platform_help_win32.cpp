#include "cli/platform_help.h"

#include "settings/window_settings.h"

namespace zev::cli {

namespace {

// The key the application's store reads and writes, taken from the store
// itself so that the help cannot name another one.
std::string SettingsKey() {
  auto store = OpenSettingsStore();
  return store != nullptr ? store->Location() + "\\" + kSettingsSection : std::string("the registry");
}

}  // namespace

PlatformHelp HelpForThisPlatform() {
  PlatformHelp h;
  // COM names are the system's own device names: nothing maps them.
  h.listPorts = "this machine's COM ports and the devices they lead to";
  h.portOption = "(also \\\\.\\COMn) or a device name";
  h.filesOption =
      "(else %ZEVLINK_FILES%,\n"
      "                  %ProgramData%\\zevlink when it holds one,\n"
      "                  else the folder that holds zevlink-cli.exe)";
  h.settings = "registry key " + SettingsKey() + ".";
  h.recordDbOption = "a PostgreSQL database: not on Windows";
  return h;
}

}  // namespace zev::cli
