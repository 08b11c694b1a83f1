#pragma once
// The serial channel on a Windows communications device, written against
// the table of Comm calls (comm_api.h): MakeSystemSerialChannel gives it
// the system's table on Windows, tests give it a scripted one.

#include <memory>

#include "link/comm_api.h"
#include "link/serial_channel.h"

namespace zev {

std::unique_ptr<SerialChannel> MakeCommSerialChannel(std::unique_ptr<CommApi> api);

// "COM5" and "\\.\COM5" (any letter case, any number 1..256) open
// "\\.\COM5": a COM port above 9 cannot be opened without the device
// prefix. Any other text is a device path and is opened as it stands.
std::string CommDeviceToOpen(const std::string& portName);

}  // namespace zev
