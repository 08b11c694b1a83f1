#include <windows.h>

#include <algorithm>

#include "link/comm_channel.h"
#include "link/port_names.h"
#include "text/wide_text.h"

namespace zev {

// The COM names are Windows' own device names; they come from
// QueryDosDeviceW, which lists every port a driver has announced, also one
// that is in use (the SERIALCOMM key has the same names, but not on every
// system, Wine among them, for every port).
std::vector<std::string> DosDeviceNames() {
  // The list grows until it fits.
  std::vector<wchar_t> buf(1 << 16);
  while (true) {
    const DWORD n = QueryDosDeviceW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n != 0) {
      std::vector<std::string> names;
      const wchar_t* p = buf.data();
      const wchar_t* end = buf.data() + n;
      while (p < end && *p != L'\0') {
        const wchar_t* stop = std::find(p, end, L'\0');
        names.push_back(Utf8FromWide(std::wstring(p, stop)));
        p = stop + 1;
      }
      return names;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buf.size() >= (1u << 24)) return {};
    buf.resize(buf.size() * 4);
  }
}

std::vector<SerialDevice> EnumerateSerialDevices(const std::string&, const std::function<bool(const std::string&)>&) {
  return {};
}

std::vector<std::string> ListPortDevices(const std::string&) {
  std::vector<std::string> above;
  for (std::string& name : ComPortsAmong(DosDeviceNames())) {
    if (ComPortNumber(name) > kListedComPorts) above.push_back(std::move(name));
  }
  return above;
}

bool OnBoardPortPresent(const std::string&) { return false; }
std::vector<std::string> NumberedDeviceNodes(const std::string&, const std::string&) { return {}; }

ResolvedPort ResolvePort(const std::string& portName, const PortMap&) { return {portName, CommDeviceToOpen(portName)}; }

}  // namespace zev
