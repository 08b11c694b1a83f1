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
  h.listPorts =
      "list this machine's COM ports, each with the device it\n"
      "                  leads to; alone, connects to nothing";
  h.portOption =
      "(also as \\\\.\\COMn) or a device name such as\n"
      "                  \\\\.\\CNCA0";
  h.filesOption =
      "(default: %ZEVLINK_FILES%,\n"
      "                  else %ProgramData%\\zevlink (where the installer\n"
      "                  lets technicians put them) when it holds one,\n"
      "                  else the folder that holds zevlink-cli.exe)";
  // The console needs no terminal type to take a carriage return.
  h.elsewhere = "elsewhere";
  h.refusedSettings =
      "Values in the registry that cannot be used are named\n"
      "on standard error with their key and value name.";
  h.settings = "registry key " + SettingsKey() + ".";
  h.recordDbOption = "                  a PostgreSQL record database: not available on Windows\n";
  return h;
}

}  // namespace zev::cli
