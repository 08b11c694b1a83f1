/*
 * Fills the help texts for a system where a port is a serial device path or a COM name mapped
 * through [Ports], and settings come from XDG configuration files.
 */
#include "cli/platform_help.h"

namespace zev::cli {

PlatformHelp HelpForThisPlatform() {
  PlatformHelp h;
  h.listPorts = "the serial devices and the COM names that stand for them";
  h.portOption = "(through [Ports]) or a device path";
  h.filesOption = "(else $ZEVLINK_FILES, ...: see below)";
  h.settings =
      "$XDG_CONFIG_HOME/Quorvex/zevlink.ini, over the machine's\n"
      "/etc/xdg/Quorvex/zevlink.ini (each: [ZEV5 ARM11], [Ports]).";
  h.recordDbOption = "also into PostgreSQL (else $ZEVLINK_RECORD_DB)";
  return h;
}

}  // namespace zev::cli
