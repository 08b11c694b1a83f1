// list-ports on Windows: the COM names the system's device namespace holds
// (DosDeviceNames), the same names the window offers and --port takes.

#include <windows.h>

#include <vector>

#include "cli/list_ports.h"
#include "text/wide_text.h"

namespace zev::cli {

namespace {

// Where a COM name leads ("\Device\Serial0"), or "".
std::string Target(const std::string& com) {
  wchar_t buf[1024];
  const DWORD n = QueryDosDeviceW(WideFromUtf8(com).c_str(), buf, sizeof buf / sizeof buf[0]);
  return n == 0 ? std::string() : Utf8FromWide(std::wstring(buf));
}

}  // namespace

// A COM port is listed for its name alone; opening one to ask would take
// it from a program that is about to use it.
PortListing ListSerialPorts(const PortScan&) {
  PortListing listing;
  for (const std::string& com : ComPortsAmong(DosDeviceNames())) {
    const std::string target = Target(com);
    listing.lines.push_back(target.empty() ? com : com + " -> " + target);
  }
  return listing;
}

}  // namespace zev::cli
