#pragma once
// Windows: settings keys of tests' own under HKEY_CURRENT_USER, so that no
// test reads or changes the user's settings.

#include <string>

namespace zev::testing {

// A key path under HKEY_CURRENT_USER that no other test uses
// ("Software\zevlink-tests\<process>-<n>"); nothing is created yet.
std::string FreshRegistryRoot();
// Removes the key and everything below it.
void DeleteRegistryTree(const std::string& path);
bool RegistryKeyExists(const std::string& path);
// Every value of every subkey of `path`, as the text of an INI file:
// "[<subkey>]" and then "<name>=<value>" lines in name order (the order
// the registry lists them in differs between systems);
// a REG_DWORD as its signed decimal number.
std::string RegistryTreeAsIni(const std::string& path);
// Sets a value of a subkey directly, as another program (or an older
// version) could have left it: REG_SZ from UTF-8, or raw bytes of a type.
// The value types of the registry, for files that cannot include its header.
constexpr unsigned long kRegSz = 1;
constexpr unsigned long kRegBinary = 3;
constexpr unsigned long kRegDword = 4;
bool SetRegistryText(const std::string& path, const std::string& name, const std::string& text);
bool SetRegistryRaw(const std::string& path, const std::string& name, unsigned long type, const std::string& bytes);

}  // namespace zev::testing
