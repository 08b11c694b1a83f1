#pragma once
// list-ports: the serial devices of this machine and, on POSIX, the COM
// names the settings map onto devices. On Windows the COM ports present.

#include <functional>
#include <string>
#include <vector>

#include "link/port_names.h"

namespace zev::cli {

struct PortScan {
  // Where the device nodes are ("/dev"); tests use a directory tree of their own.
  std::string devRoot = "/dev";
  // Whether a /dev/ttyS* node has a UART behind it: the kernel makes the
  // nodes whether or not there is one.
  std::function<bool(const std::string& path)> answers;
  PortMap portMap;
};

// One line each: by-id names with their targets ("NAME -> TARGET"), then
// ttyUSB*, ttyACM* and the ttyS* that answer, in number order, each
// followed by the COM names that stand for it ("/dev/ttyUSB0  COM3 [Ports]",
// "/dev/ttyS1  COM2") or "(no COM name)"; then the [Ports] entries whose
// device is none of those ("COM1 -> /dev/pts/4  [Ports]").
std::vector<std::string> ListSerialPorts(const PortScan& scan);

// Opens without waiting for a carrier and asks for the line settings.
bool TerminalAnswers(const std::string& path);

// Windows: the COM names among the system's device names, each once, in
// number order ("COM2", "COM10"); everything else is left out.
std::vector<std::string> ComPortsAmong(const std::vector<std::string>& deviceNames);

}  // namespace zev::cli
