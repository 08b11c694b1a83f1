// Registry values of a type the window cannot read, or out of range, are
// named with their key and value instead of being taken as absent.

#include "settings/window_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/profile_root.h"
#include "tests/support/registry.h"

namespace zev {
namespace {

using RegistryValuesTest = testing::ProfileRootTest;

// Builds the four bytes of a REG_DWORD, lowest byte first, so 19 gives 0x13 0 0 0 and 0xFFFFFFFF
// gives four 0xFF bytes, which the expected text reads back as -1.
std::string Dword(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
}

TEST_F(RegistryValuesTest, WrongTypesAndRangesAreNamedWithKeyAndValue) {
  struct Case {
    const char* name;
    unsigned long type;
    std::string bytes;
    // An empty text means the value is acceptable and no line at all is expected for it.
    const char* said;  // "": nothing to say
  };
  // UTF-16LE text "11" with its two-byte terminator: a number that looks right but is stored with
  // the wrong type.
  const std::string sz11("1\0" "1\0\0\0", 6);
  // Each character followed by a zero byte, then two zero bytes, which is how a REG_SZ holds the
  // address as UTF-16LE text.
  const std::string szAddress = [] {
    std::string s;
    for (char c : std::string("10.0.0.2")) s += std::string{c, '\0'};
    return s + std::string(2, '\0');
  }();
  const std::string szCom200 = [] {
    std::string s;
    for (char c : std::string("COM200")) s += std::string{c, '\0'};
    return s + std::string(2, '\0');
  }();
  // The last three cases are values the window accepts as they are, so they must bring no line.
  const Case cases[] = {
      {"ComPort", testing::kRegSz, sz11,
       "ComPort=\"11\" refused: stored as REG_SZ, not as a number (REG_DWORD); 0 (COM1) is used"},
      {"Baudrate", testing::kRegDword, Dword(7), "Baudrate=\"7\" refused: not an entry of the list (0 to 4"},
      {"ComPort", testing::kRegDword, Dword(0xFFFFFFFF), "ComPort=\"-1\" refused: not an entry of the list (0 to 18"},
      {"ComPort", testing::kRegDword, Dword(19), "ComPort=\"19\" refused: not an entry of the list"},
      {"ZevIP", testing::kRegDword, Dword(5),
       "ZevIP=\"5\" refused: stored as REG_DWORD, not as text (REG_SZ); 111.111.111.111 is used"},
      {"MergeRecords", testing::kRegBinary, "\x01",
       "MergeRecords=\"\" refused: stored as REG_BINARY, not as a number (REG_DWORD); 0 (one request per record) is used"},
      {"ConfigFile", testing::kRegDword, Dword(1), "ConfigFile=\"1\" refused: stored as REG_DWORD, not as text (REG_SZ)"},
      {"PortDevice", testing::kRegSz, szCom200, "PortDevice=\"COM200\" refused: no such port now; the ComPort choice is used"},
      {"ComPort", testing::kRegDword, Dword(18), ""},
      {"Baudrate", testing::kRegDword, Dword(4), ""},
      {"ZevIP", testing::kRegSz, szAddress, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.said);
    const std::string key = m_root + "\\Quorvex\\zevlink\\" + kSettingsSection;
    // The tree is cleared before each case so that only this case's value exists and a value left
    // by an earlier case cannot add a line.
    testing::DeleteRegistryTree(m_root);
    ASSERT_TRUE(testing::SetRegistryRaw(key, c.name, c.type, c.bytes));
    auto store = OpenProfileStore("Quorvex", "zevlink");
    ASSERT_NE(store, nullptr);
    const std::vector<std::string> lines = RefusedSettings(*store, SettingsOverridden{});
    if (*c.said == '\0') {
      // The streamed message runs only when the check fails, so front() is called only on a list
      // that is not empty.
      EXPECT_TRUE(lines.empty()) << lines.front();
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    // Only the start of the line is compared, so an expected text such as "(0 to 4" may stop
    // before the end of the sentence.
    const std::string prefix = store->Location() + ": [" + kSettingsSection + "] " + c.said;
    EXPECT_EQ(lines[0].substr(0, prefix.size()), prefix) << lines[0];
  }
}

}  // namespace
}  // namespace zev
