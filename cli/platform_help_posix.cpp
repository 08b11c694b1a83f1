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
  h.recordDbOption =
      "                  also store the JSON record in PostgreSQL (a libpq\n"
      "                  connection string or postgresql:// URI, without a\n"
      "                  password: keep that in ~/.pgpass, PGPASSFILE or a\n"
      "                  service file); also from ZEVLINK_RECORD_DB. A record\n"
      "                  the database cannot take (within 10 s) is kept in\n"
      "                  $XDG_STATE_HOME/zevlink/outbox.jsonl and sent by the\n"
      "                  next run or by records push; docs/records.md\n";
  return h;
}

}  // namespace zev::cli
