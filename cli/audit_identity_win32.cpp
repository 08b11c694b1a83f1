#include <windows.h>

#include <cstdlib>

#include "cli/audit_identity.h"
#include "text/wide_text.h"

namespace zev::cli {

std::string StationHostName() {
  // The DNS host name, as gethostname gives it elsewhere, rather than the
  // NetBIOS name cut to 15 characters.
  wchar_t name[256];
  DWORD size = sizeof name / sizeof name[0];
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return "";
  return Utf8FromWide(std::wstring(name, size));
}

std::optional<std::string> OperatorFromEnvironment() {
  const wchar_t* text = _wgetenv(L"ZEVLINK_OPERATOR");
  if (text == nullptr || text[0] == L'\0') return std::nullopt;
  return Utf8FromWide(text);
}

}  // namespace zev::cli
