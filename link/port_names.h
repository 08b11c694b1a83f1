#pragma once
// What the tool calls a serial port: the COM names the dialog lists and the
// command line takes, and, on POSIX, the device each of them stands for.

#include <map>
#include <string>

namespace zev {

// COM1 .. COM19: the dialog's port list, whose index is the COM number - 1.
constexpr int kListedComPorts = 19;

// "COMn" for a COM number.
std::string ComName(int number);
// "\\.\COMn" with n = portIndex + 1.
std::string PortName(int portIndex);

// True for "COM" (case ignored) followed by one or more decimal digits,
// also with "\\.\" in front: a text meant as a COM name, whether or not the
// number is one a port can have.
bool LooksLikeComName(const std::string& name);
// Returns the COM number (1..256) of a "COMn" or "\\.\COMn" text (case
// ignored), or 0.
int ComPortNumber(const std::string& name);

// On POSIX a COM name has no device of its own: "COMn" or "\\.\COMn" maps
// through the [Ports] section of the settings (n -> device path), by default
// to /dev/ttyS{n-1}. Any other text is taken as a device path as it stands.
using PortMap = std::map<int, std::string>;
void SetPortMap(PortMap map);
const PortMap& CurrentPortMap();
std::string ResolvePortDevice(const std::string& portName, const PortMap& map);

}  // namespace zev
