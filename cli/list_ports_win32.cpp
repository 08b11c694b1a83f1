// list-ports on Windows: the COM names the system's device namespace holds.
// They come from QueryDosDeviceW, which lists every port a driver has
// announced, also one that is in use (the SERIALCOMM key has the same
// names, but not on every system, Wine among them, for every port).

#include <windows.h>

#include <algorithm>
#include <vector>

#include "cli/list_ports.h"
#include "text/wide_text.h"

namespace zev::cli {

namespace {

// Every name of the device namespace; the list grows until it fits.
std::vector<std::string> DosDeviceNames() {
  std::vector<wchar_t> buf(1 << 16);
  while (true) {
    const DWORD n = QueryDosDeviceW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n != 0) {
      std::vector<std::string> names;
      const wchar_t* p = buf.data();
      const wchar_t* end = buf.data() + n;
      while (p < end && *p != L'\0') {
        std::wstring name(p);
        p += name.size() + 1;
        names.push_back(Utf8FromWide(name));
      }
      return names;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buf.size() >= (1u << 24)) return {};
    buf.resize(buf.size() * 4);
  }
}

// Where a COM name leads ("\Device\Serial0"), or "".
std::string Target(const std::string& com) {
  wchar_t buf[1024];
  const DWORD n = QueryDosDeviceW(WideFromUtf8(com).c_str(), buf, sizeof buf / sizeof buf[0]);
  return n == 0 ? std::string() : Utf8FromWide(std::wstring(buf));
}

}  // namespace

std::vector<std::string> ComPortsAmong(const std::vector<std::string>& deviceNames) {
  std::vector<std::pair<int, std::string>> found;
  for (const std::string& name : deviceNames) {
    if (name.find('\\') != std::string::npos) continue;
    const int n = ComPortNumber(name);
    if (n > 0) found.emplace_back(n, ComName(n));
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(f.second);
  return out;
}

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
