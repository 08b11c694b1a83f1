#include "cli/platform_help.h"

namespace zev::cli {

PlatformHelp HelpForThisPlatform() {
  PlatformHelp h;
  h.listPorts =
      "list this machine's serial devices, each with the COM\n"
      "                  names that stand for it ([Ports] or the default\n"
      "                  /dev/ttyS{n-1}) and, when this user cannot open it,\n"
      "                  why; then the [Ports] entries of no device listed and\n"
      "                  those refused; alone, connects to nothing";
  h.portOption =
      "(mapped through [Ports] in zevlink.ini, as the\n"
      "                  dialog maps them) or a device path such as /dev/ttyUSB0";
  h.filesOption =
      "(default: $ZEVLINK_FILES,\n"
      "                  else the first of these that holds any of them: the\n"
      "                  user's $XDG_DATA_HOME/zevlink (~/.local/share/zevlink),\n"
      "                  the machine's /var/lib/zevlink, PREFIX/share/zevlink\n"
      "                  (the program in PREFIX/bin), the program's directory)";
  h.elsewhere = "elsewhere, or with TERM=dumb,";
  h.refusedSettings =
      "Values in the settings file that cannot be used are named\n"
      "on standard error with the file and the key.";
  h.settings = "$XDG_CONFIG_HOME/Quorvex/zevlink.ini, section [ZEV5 ARM11].";
  return h;
}

}  // namespace zev::cli
