#pragma once
// Where the application's settings are kept, behind CWinApp's profile
// operations: one implementation per platform (an INI file on POSIX, the
// registry on Windows).

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zev {

// One value of a batch write. Integers stay integers where the store has a
// type for them (the registry); an INI file holds their decimal text.
struct ProfileValue {
  std::string entry;
  std::variant<int, std::string> value;
};

class ProfileStore {
 public:
  virtual ~ProfileStore() = default;
  // False (and `value` untouched) when absent or unreadable.
  virtual bool ReadInt(const std::string& section, const std::string& entry, int& value) = 0;
  virtual bool ReadString(const std::string& section, const std::string& entry, std::string& value) = 0;
  // False when the value could not be stored; nothing else is changed then.
  virtual bool WriteInt(const std::string& section, const std::string& entry, int value) = 0;
  virtual bool WriteString(const std::string& section, const std::string& entry, const std::string& value) = 0;
  // Stores the values of `section` in the given order, all together: where
  // the store can, either every one is changed or (false) none is.
  virtual bool WriteValues(const std::string& section, const std::vector<ProfileValue>& values) = 0;
  virtual std::vector<std::pair<std::string, std::string>> ReadSection(const std::string& section) = 0;
  // Where the values are, for messages ("/home/u/.config/Quorvex/zevlink.ini").
  virtual std::string Location() const = 0;
  // Why the last write that returned false failed, naming the place and
  // the system's own cause; "" when the store has nothing to add to
  // Location() (the caller then finds out for itself) or the last write
  // succeeded.
  virtual std::string WriteFailure() const { return {}; }
  // Why the stored values cannot be read at all, naming the place and the
  // cause (a settings file that is too large, not a file, or unreadable);
  // "" when they can, or when there are none yet. Every read of such a
  // file finds nothing (the machine-wide files a store also reads still
  // give theirs).
  virtual std::string ReadFailure() const { return {}; }
  // The type the store keeps a value as, where it keeps types (the
  // registry: "REG_DWORD", "REG_SZ", "REG_BINARY", ...): a value of another
  // type than the one read for it is taken as absent, which a check may
  // want to say. "" when the value is absent, and for a store without
  // types (an INI file holds texts only).
  virtual std::string StoredType(const std::string& /*section*/, const std::string& /*entry*/) { return {}; }
  // Where the value in force of `entry` is kept, for messages about it:
  // Location(), or a machine-wide file the store also reads (whose values
  // lie beneath the user's: the user's file wins a key both have).
  virtual std::string SourceOf(const std::string& /*section*/, const std::string& /*entry*/) { return Location(); }
};

// The platform's store for company `registryKey` and application `appName`;
// nullptr when there is no place for settings (no home directory).
std::unique_ptr<ProfileStore> OpenProfileStore(const std::string& registryKey, const std::string& appName);

}  // namespace zev
