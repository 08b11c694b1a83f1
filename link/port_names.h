#pragma once
// What the tool calls a serial port: the COM names the dialog lists and the
// command line takes, and, on POSIX, the device each of them stands for.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zev {

// COM1 .. COM19: the dialog's port list, whose index is the COM number - 1.
constexpr int kListedComPorts = 19;
// The highest COM number Windows gives a port; the command line takes
// every COM name up to it, the window offers those above the list that
// are present.
constexpr int kHighestComPort = 256;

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
// The COM names among the names of a device namespace, each once, in
// number order ("COM2", "COM10"); everything else (a name with a path,
// "COM0", "LPT1") is left out.
std::vector<std::string> ComPortsAmong(const std::vector<std::string>& deviceNames);
// On POSIX a COM name has no device of its own: "COMn" or "\\.\COMn" maps
// through the [Ports] section of the settings (n -> device path), by default
// to /dev/ttyS{n-1}. Any other text is taken as a device path as it stands.
using PortMap = std::map<int, std::string>;
std::string ResolvePortDevice(const std::string& portName, const PortMap& map);

// A port as the user named it and the device that name stands for, worked
// out once by the front end from the settings' map and handed down to the
// channel, which opens the device and names the port in its messages.
struct ResolvedPort {
  ResolvedPort() = default;
  // A device taken as it stands: its own name.
  ResolvedPort(std::string device) : name(device), device(std::move(device)) {}  // NOLINT: a device is a port
  ResolvedPort(const char* device) : ResolvedPort(std::string(device)) {}       // NOLINT
  ResolvedPort(std::string portName, std::string portDevice)
      : name(std::move(portName)), device(std::move(portDevice)) {}
  std::string name;
  std::string device;
};

// The device a port name opens, as the system channel opens it: on Windows
// "\\.\COMn" for a COM name, on POSIX its device through `map`; any other
// text as it stands.
ResolvedPort ResolvePort(const std::string& portName, const PortMap& map);

// A serial device found under the device root, by its kind: the kernel
// makes the on-board nodes (ttyS*) whether or not a UART is behind them,
// while the others exist only while their adapter does.
struct SerialDevice {
  enum class Kind { kUsbSerial, kUsbModem, kById, kByPath, kOnBoard };
  Kind kind;
  std::string path;
};
// Every serial device present, in the order a port list offers them:
// <root>/ttyUSB* and <root>/ttyACM* in number order, then the links in
// <root>/serial/by-id by name (their names say which adapter is which, and
// stay when it is plugged into another socket), then those in
// <root>/serial/by-path by name (their names say which socket, and stay
// when another adapter is plugged into it: a bench's fixed slots), then
// the <root>/ttyS* in
// number order for which `onBoardPresent` holds (none without it). Windows
// has none: there the COM names are the devices.
std::vector<SerialDevice> EnumerateSerialDevices(const std::string& devRoot,
                                                 const std::function<bool(const std::string& path)>& onBoardPresent = {});
// What the dialog's port list offers after the COM names: on POSIX the
// devices present but the on-board ones, which COM1..COM19 stand for
// already; on Windows the COM ports present above COM19 ("COM25"), read
// from the system as list-ports reads them (`devRoot` is not used there).
std::vector<std::string> ListPortDevices(const std::string& devRoot);
// Windows: every name of the system's device namespace (QueryDosDevice).
std::vector<std::string> DosDeviceNames();
// Whether an on-board node has a UART behind it, told without opening it
// where the system says (its port type in sysfs), since opening a serial
// port raises its modem lines; else whether it opens as a terminal. A node
// this user may not open counts as present: better listed than hidden.
bool OnBoardPortPresent(const std::string& path);
// Where the system's device nodes are: "/dev", unless a test has given a
// tree of its own (port_names_testing.h).
const std::string& DeviceRoot();
// The entries of `dir` named `prefix` followed by decimal digits only, as
// paths, in number order (ttyUSB2 before ttyUSB10).
std::vector<std::string> NumberedDeviceNodes(const std::string& dir, const std::string& prefix);

}  // namespace zev
