// Settings in the per-user registry: HKEY_CURRENT_USER\Software\<company>\
// <application>\<section>, integers as REG_DWORD, texts as REG_SZ.

#include <windows.h>

#include <variant>
#include <vector>

#include "gui/settings/profile_store.h"

namespace zev {

namespace {

class RegistryProfileStore : public ProfileStore {
 public:
  explicit RegistryProfileStore(std::string base) : m_base(std::move(base)) {}

  bool ReadInt(const std::string& section, const std::string& entry, int& value) override {
    HKEY key = Open(section, false);
    if (key == nullptr) return false;
    DWORD type = 0, data = 0, size = sizeof data;
    LONG rc = RegQueryValueExA(key, entry.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data) return false;
    value = static_cast<int>(data);
    return true;
  }

  bool ReadString(const std::string& section, const std::string& entry, std::string& value) override {
    HKEY key = Open(section, false);
    if (key == nullptr) return false;
    bool ok = QueryString(key, entry, value);
    RegCloseKey(key);
    return ok;
  }

  bool WriteInt(const std::string& section, const std::string& entry, int value) override {
    HKEY key = Open(section, true);
    if (key == nullptr) return false;
    DWORD data = static_cast<DWORD>(value);
    LONG rc = RegSetValueExA(key, entry.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  }

  bool WriteString(const std::string& section, const std::string& entry, const std::string& value) override {
    HKEY key = Open(section, true);
    if (key == nullptr) return false;
    LONG rc = RegSetValueExA(key, entry.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  }

  // The registry offers no way to change several values at once that we
  // could rely on (its transactions are deprecated), so the values are set
  // one after another: a failure or a kill part way leaves the earlier ones
  // changed. The first failure ends the batch.
  bool WriteValues(const std::string& section, const std::vector<ProfileValue>& values) override {
    for (const ProfileValue& v : values) {
      const int* number = std::get_if<int>(&v.value);
      bool ok = number ? WriteInt(section, v.entry, *number)
                       : WriteString(section, v.entry, std::get<std::string>(v.value));
      if (!ok) return false;
    }
    return true;
  }

  std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) override {
    std::vector<std::pair<std::string, std::string>> out;
    HKEY key = Open(section, false);
    if (key == nullptr) return out;
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD nameLength = sizeof name;
      DWORD type = 0;
      if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) break;
      std::string value;
      if (type == REG_SZ && QueryString(key, std::string(name, nameLength), value)) {
        out.emplace_back(std::string(name, nameLength), value);
      }
    }
    RegCloseKey(key);
    return out;
  }

  std::string Location() const override { return "HKEY_CURRENT_USER\\" + m_base; }

 private:
  HKEY Open(const std::string& section, bool create) const {
    std::string path = m_base + "\\" + section;
    HKEY key = nullptr;
    LONG rc = create ? RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                       KEY_READ | KEY_WRITE, nullptr, &key, nullptr)
                     : RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
    return rc == ERROR_SUCCESS ? key : nullptr;
  }

  // Registry texts need not end in a NUL, and may be changed between the
  // size query and the read: take what fits and stop at the first NUL.
  static bool QueryString(HKEY key, const std::string& entry, std::string& value) {
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, entry.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    if (size > (1u << 20)) return false;
    std::vector<char> buf(size + 1, '\0');
    DWORD got = size;
    if (RegQueryValueExA(key, entry.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) !=
        ERROR_SUCCESS) {
      return false;
    }
    if (got > size) got = size;
    buf[got] = '\0';
    value.assign(buf.data());
    return true;
  }

  std::string m_base;
};

}  // namespace

std::unique_ptr<ProfileStore> OpenProfileStore(const std::string& registryKey, const std::string& appName) {
  if (registryKey.empty() || appName.empty()) return nullptr;
  return std::make_unique<RegistryProfileStore>("Software\\" + registryKey + "\\" + appName);
}

}  // namespace zev
