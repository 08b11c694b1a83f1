/*
 * Implements the test registry helpers on the Win32 API, always under HKEY_CURRENT_USER,
 * converting each UTF-8 path and name to wide text. FreshRegistryRoot only builds a name,
 * SetRegistryRaw creates keys on first write, and DeleteRegistryTree removes them again.
 * RegistryTreeAsIni walks one level of subkeys and hands each to AppendValues, which reads,
 * formats and sorts the value lines. SetRegistryText is SetRegistryRaw with REG_SZ bytes built
 * from UTF-8.
 */
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "tests/support/registry.h"
#include "text/wide_text.h"

namespace zev::testing {

// The process id keeps parallel test processes apart and the counter keeps roots within one
// process apart: process 4120's second call gives "Software\zevlink-tests\4120-2". The counter is
// atomic so threads may call this at once.
std::string FreshRegistryRoot() {
  static std::atomic<unsigned> counter{0};
  return "Software\\zevlink-tests\\" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

// The status is not checked, so a path that does not exist passes without complaint.
void DeleteRegistryTree(const std::string& path) { RegDeleteTreeW(HKEY_CURRENT_USER, WideFromUtf8(path).c_str()); }

bool RegistryKeyExists(const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUtf8(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

namespace {

// The name length and data size are reset on each pass because RegEnumValueW overwrites them with
// the sizes it actually read.
void AppendValues(HKEY key, std::string& result) {
  std::vector<std::string> lines;
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD nameLength = sizeof name / sizeof name[0];
    DWORD type = 0;
    BYTE data[65536];
    DWORD size = sizeof data;
    // Any failure, including ERROR_NO_MORE_ITEMS after the last value, ends the enumeration.
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    std::string out = Utf8FromWide(std::wstring(name, nameLength)) + "=";
    if (type == REG_DWORD && size == sizeof(DWORD)) {
      DWORD v = 0;
      memcpy(&v, data, sizeof v);
      // The cast makes the output signed: 0xFFFFFFFF is written as "-1".
      out += std::to_string(static_cast<int>(v));
    } else if (type == REG_SZ) {
      // The stored size may or may not count a terminating null. Cutting at the first L'\0' drops
      // it: "ab" stored as 6 bytes gives 3 wide characters, and find gives 2. Without a null, find
      // gives npos and substr keeps everything.
      std::wstring text(reinterpret_cast<const wchar_t*>(data), size / sizeof(wchar_t));
      out += Utf8FromWide(text.substr(0, text.find(L'\0')));
    } else {
      // Any other type shows only its number, e.g. REG_BINARY as "<type 3>".
      out += "<type " + std::to_string(type) + ">";
    }
    out += "\n";
    lines.push_back(out);
  }
  std::sort(lines.begin(), lines.end());
  for (const std::string& line : lines) result += line;
}

}  // namespace

// Only the values of direct subkeys are listed. Values on `path` itself and deeper subkeys are
// left out. Subkeys come in enumeration order, and one that cannot be opened gets no "[...]"
// header. A path that does not open gives "".
std::string RegistryTreeAsIni(const std::string& path) {
  std::string out;
  HKEY root = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUtf8(path).c_str(), 0, KEY_READ, &root) != ERROR_SUCCESS) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = sizeof name / sizeof name[0];
    if (RegEnumKeyExW(root, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyExW(root, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    out += "[" + Utf8FromWide(std::wstring(name, nameLength)) + "]\n";
    AppendValues(sub, out);
    RegCloseKey(sub);
  }
  RegCloseKey(root);
  return out;
}

// RegCreateKeyExW creates every missing key along the path, so a fresh root from FreshRegistryRoot
// needs no setup. Returns false if either the create or the set fails.
bool SetRegistryRaw(const std::string& path, const std::string& name, unsigned long type, const std::string& bytes) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, WideFromUtf8(path).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  LONG rc = RegSetValueExW(key, WideFromUtf8(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size()));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

bool SetRegistryText(const std::string& path, const std::string& name, const std::string& text) {
  std::wstring wide = WideFromUtf8(text);
  // The terminating null is stored as part of the value, so "ab" is written as 6 bytes.
  wide.push_back(L'\0');
  return SetRegistryRaw(path, name, REG_SZ,
                        std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t)));
}

}  // namespace zev::testing
