// Settings in the per-user registry: HKEY_CURRENT_USER, key
// Software\<company>\<application>\<section>; integers as REG_DWORD, texts as
// REG_SZ. Names and texts are UTF-8 inside and UTF-16 in the registry.

#include <windows.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "gui/settings/profile_store.h"
#include "gui/settings/profile_store_testing.h"
#include "text/system_error.h"
#include "text/wide_text.h"

namespace zev {

namespace {

std::string g_rootForTesting;

// Larger texts are not ours; they are read as absent rather than in part.
constexpr DWORD kLargestText = 1u << 20;

class RegistryProfileStore : public ProfileStore {
 public:
  explicit RegistryProfileStore(std::string base) : m_base(std::move(base)) {}

  bool ReadInt(const std::string& section, const std::string& entry, int& value) override {
    HKEY key = Open(section);
    if (key == nullptr) return false;
    DWORD type = 0, data = 0, size = sizeof data;
    LONG rc = RegQueryValueExW(key, WideFromUtf8(entry).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) return false;
    value = static_cast<int>(data);
    return true;
  }

  bool ReadString(const std::string& section, const std::string& entry, std::string& value) override {
    HKEY key = Open(section);
    if (key == nullptr) return false;
    bool ok = QueryString(key, WideFromUtf8(entry), value);
    RegCloseKey(key);
    return ok;
  }

  bool WriteInt(const std::string& section, const std::string& entry, int value) override {
    HKEY key = Create(section);
    if (key == nullptr) return false;
    bool ok = SetInt(key, section, entry, value);
    RegCloseKey(key);
    return ok;
  }

  bool WriteString(const std::string& section, const std::string& entry, const std::string& value) override {
    HKEY key = Create(section);
    if (key == nullptr) return false;
    bool ok = SetString(key, section, entry, value);
    RegCloseKey(key);
    return ok;
  }

  // The registry offers no way to change several values at once that we
  // could rely on (its transactions are deprecated), so the values are set
  // one after another: a failure or a kill part way leaves the earlier ones
  // changed. The first failure ends the batch.
  bool WriteValues(const std::string& section, const std::vector<ProfileValue>& values) override {
    HKEY key = Create(section);
    if (key == nullptr) return false;
    bool ok = true;
    for (const ProfileValue& v : values) {
      const int* number = std::get_if<int>(&v.value);
      ok = number ? SetInt(key, section, v.entry, *number)
                  : SetString(key, section, v.entry, std::get<std::string>(v.value));
      if (!ok) break;
    }
    RegCloseKey(key);
    return ok;
  }

  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) override {
    std::vector<std::pair<std::string, std::string>> out;
    HKEY key = Open(section);
    if (key == nullptr) return out;
    for (DWORD i = 0;; ++i) {
      // Value names are at most 16383 characters.
      wchar_t name[16384];
      DWORD nameLength = sizeof name / sizeof name[0];
      DWORD type = 0;
      LONG rc = RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, nullptr);
      if (rc == ERROR_MORE_DATA) continue;
      if (rc != ERROR_SUCCESS) break;
      const std::wstring wideName(name, nameLength);
      std::string value;
      if ((type == REG_SZ || type == REG_EXPAND_SZ) && QueryString(key, wideName, value)) {
        out.emplace_back(Utf8FromWide(wideName), value);
      }
    }
    RegCloseKey(key);
    return out;
  }

  std::string Location() const override { return "HKEY_CURRENT_USER\\" + m_base; }

  std::string StoredType(const std::string& section, const std::string& entry) override {
    HKEY key = Open(section);
    if (key == nullptr) return {};
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, WideFromUtf8(entry).c_str(), nullptr, &type, nullptr, nullptr);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return {};
    switch (type) {
      case REG_NONE: return "REG_NONE";
      case REG_SZ: return "REG_SZ";
      case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
      case REG_BINARY: return "REG_BINARY";
      case REG_DWORD: return "REG_DWORD";
      case REG_DWORD_BIG_ENDIAN: return "REG_DWORD_BIG_ENDIAN";
      case REG_LINK: return "REG_LINK";
      case REG_MULTI_SZ: return "REG_MULTI_SZ";
      case REG_QWORD: return "REG_QWORD";
      default: return "type " + std::to_string(type);
    }
  }

  std::string WriteFailure() const override { return m_writeFailure; }

 private:
  std::string KeyText(const std::string& section) const { return Location() + "\\" + section; }

  HKEY Open(const std::string& section) const {
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, WideFromUtf8(m_base + "\\" + section).c_str(), 0, KEY_READ, &key);
    return rc == ERROR_SUCCESS ? key : nullptr;
  }

  // Opens the section's key for a write, creating it and the keys above it
  // as needed. Every write starts here, so a failure of an earlier one is
  // forgotten.
  HKEY Create(const std::string& section) {
    m_writeFailure.clear();
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, WideFromUtf8(m_base + "\\" + section).c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) return key;
    m_writeFailure = "the key " + KeyText(section) + " cannot be opened for writing (" + SystemErrorText(rc) + ")";
    return nullptr;
  }

  bool SetFailed(const std::string& section, const std::string& entry, LONG rc) {
    m_writeFailure = "the value " + entry + " in " + KeyText(section) + " cannot be set (" + SystemErrorText(rc) + ")";
    return false;
  }

  bool SetInt(HKEY key, const std::string& section, const std::string& entry, int value) {
    DWORD data = static_cast<DWORD>(value);
    LONG rc = RegSetValueExW(key, WideFromUtf8(entry).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                             sizeof data);
    return rc == ERROR_SUCCESS || SetFailed(section, entry, rc);
  }

  bool SetString(HKEY key, const std::string& section, const std::string& entry, const std::string& value) {
    const std::wstring text = WideFromUtf8(value);
    if (text.size() >= kLargestText / sizeof(wchar_t)) {
      m_writeFailure = "the value " + entry + " in " + KeyText(section) + " is too long to be kept";
      return false;
    }
    LONG rc = RegSetValueExW(key, WideFromUtf8(entry).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    return rc == ERROR_SUCCESS || SetFailed(section, entry, rc);
  }

  // Registry texts need not end in a NUL, may have an odd byte count, and
  // may be changed between the size query and the read: take what fits and
  // stop at the first NUL.
  static bool QueryString(HKEY key, const std::wstring& entry, std::string& value) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, entry.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    if (size > kLargestText) return false;
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
    DWORD got = size;
    if (RegQueryValueExW(key, entry.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) !=
        ERROR_SUCCESS) {
      return false;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    if (got > size) got = size;
    buf[got / sizeof(wchar_t)] = L'\0';
    value = Utf8FromWide(std::wstring(buf.data()));
    return true;
  }

  std::string m_base;
  std::string m_writeFailure;
};

// A name part must not climb to another key.
bool SafeName(const std::string& name) {
  return name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

void SetProfileRootForTesting(const std::string& root, const std::vector<std::string>& /*machineRoots*/) { g_rootForTesting = root; }

std::unique_ptr<ProfileStore> OpenProfileStore(const std::string& registryKey, const std::string& appName) {
  if (registryKey.empty() || appName.empty() || !SafeName(registryKey) || !SafeName(appName)) return nullptr;
  const std::string root = g_rootForTesting.empty() ? "Software" : g_rootForTesting;
  return std::make_unique<RegistryProfileStore>(root + "\\" + registryKey + "\\" + appName);
}

}  // namespace zev
