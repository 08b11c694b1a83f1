#pragma once
// list-ports: the serial devices of this machine and, on POSIX, the COM
// names the settings map onto devices. On Windows the COM ports present.

#include <functional>
#include <string>
#include <vector>

#include "link/port_names.h"
#include "settings/window_settings.h"
#include "link/serial_channel.h"

namespace zev::cli {

using zev::RefusedPortEntry;

struct PortScan {
  // Where the device nodes are ("/dev"); tests use a directory tree of their own.
  std::string devRoot = "/dev";
  // Whether a /dev/ttyS* node has a UART behind it: the kernel makes the
  // nodes whether or not there is one.
  std::function<bool(const std::string& path)> onBoardPresent;
  // Whether this user can open a device; empty: every device can be.
  std::function<PortAccess(const std::string& path)> access;
  // The [Ports] entries in use, and those refused.
  PortMap portMap;
  std::vector<RefusedPortEntry> refused;
};

struct PortListing {
  // One line each: the devices present in the order the enumeration gives
  // them (ttyUSB*, ttyACM*, by-id then by-path names with their targets as
  // "NAME -> TARGET", the ttyS* that have a UART), each followed by the COM names
  // that stand for it ("/dev/ttyUSB0  COM3 [Ports]", "/dev/ttyS1  COM2") or
  // "(no COM name)"; then the [Ports] entries whose device is none of
  // those ("COM1 -> /dev/pts/4  [Ports]"), then the refused entries. A
  // device this user cannot open ends in "  -- cannot open: " and why.
  std::vector<std::string> lines;
  // What to do about the devices marked "permission denied": one line per
  // group that would let the user in (JoinGroupAdvice).
  std::vector<std::string> advice;
};

PortListing ListSerialPorts(const PortScan& scan);

}  // namespace zev::cli
