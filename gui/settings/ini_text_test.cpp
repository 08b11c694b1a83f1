/*
 * Tests IniText and ParseProfileInt against exact texts and values: reading mixed-case, duplicated
 * and CR LF sections, edits that touch one line only, edits of damaged or unusual text checked
 * again after reloading, value round trips, refused writes that leave the text alone, section
 * entries in order, and integer limits.
 */
#include "gui/settings/ini_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zev {
namespace {

TEST(IniText, ReadsValuesAsStored) {
  // LF and CR LF lines are mixed, and a second copy of the section follows with different case,
  // which must never be read.
  const std::string file =
      "; settings\n"
      "[Other]\n"
      "ComPort=9\n"
      "[zev5 arm11]\r\n"
      "  ComPort = 3 \r\n"
      "ZevIP=10.0.0.1\r\n"
      "ConfigFile=\"  spaced name  \"\r\n"
      "Empty=\r\n"
      "ComPort=7\r\n"
      "# comment=ignored\r\n"
      "junk line without equals\r\n"
      "[ZEV5 ARM11]\n"
      "Subnet=from second copy\n";
  IniText ini(file);
  struct Case {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  };
  // "# comment" fails because its trimmed line starts with '#', and "Subnet" exists only in the
  // second copy of the section.
  const Case cases[] = {
      {"ZEV5 ARM11", "ComPort", true, "3"},  // first of duplicate keys, section name case ignored
      {"ZEV5 ARM11", "comport", true, "3"},
      {"ZEV5 ARM11", "ZevIP", true, "10.0.0.1"},
      {"ZEV5 ARM11", "ConfigFile", true, "  spaced name  "},
      {"ZEV5 ARM11", "Empty", true, ""},
      {"ZEV5 ARM11", "# comment", false, ""},
      {"ZEV5 ARM11", "Subnet", false, ""},  // only the first section of a name counts
      {"Other", "ComPort", true, "9"},
      {"Missing", "ComPort", false, ""},
  };
  for (const Case& c : cases) {
    // The preset value proves that a failed Get leaves its output unchanged.
    std::string value = "untouched";
    EXPECT_EQ(ini.Get(c.section, c.key, value), c.found) << c.section << "/" << c.key;
    EXPECT_EQ(value, c.found ? c.value : "untouched") << c.section << "/" << c.key;
  }
}

TEST(IniText, SetChangesOnlyItsOwnLine) {
  const std::string before =
      "[Ports]\n"
      "COM3=/dev/ttyUSB0\n"
      "\n"
      "[ZEV5 ARM11]\n"
      "ComPort=1\n"
      "Baudrate=2\n"
      "\n"
      "[Tail]\n"
      "x=\x01\x02\xff binary\n";
  IniText ini(before);
  // The three Sets exercise each branch of Set: replacing a key, adding one to an existing
  // section, and adding a new section.
  ASSERT_TRUE(ini.Set("ZEV5 ARM11", "ComPort", "5"));
  ASSERT_TRUE(ini.Set("ZEV5 ARM11", "ZevIP", "1.2.3.4"));
  ASSERT_TRUE(ini.Set("New", "Key", "v"));
  // ZevIP lands after Baudrate but before the blank line, and [New] gets a blank line before it
  // because the last line is not blank; the binary bytes are unchanged.
  EXPECT_EQ(ini.Content(),
            "[Ports]\n"
            "COM3=/dev/ttyUSB0\n"
            "\n"
            "[ZEV5 ARM11]\n"
            "ComPort=5\n"
            "Baudrate=2\n"
            "ZevIP=1.2.3.4\n"
            "\n"
            "[Tail]\n"
            "x=\x01\x02\xff binary\n"
            "\n"
            "[New]\n"
            "Key=v\n");
}

TEST(IniText, SetOnDamagedOrUnusualText) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // "[S" has no ']', so it is no header and a real [S] section is appended; the CR LF case shows
  // the added line taking the file's '\r'.
  const Case cases[] = {
      {"empty file", "", "[S]\nk=v\n"},
      {"no final newline", "[S]\na=1", "[S]\na=1\nk=v\n"},
      {"no final newline, other section", "[T]\na=1", "[T]\na=1\n\n[S]\nk=v\n"},
      {"CR LF kept", "[S]\r\na=1\r\n", "[S]\r\na=1\r\nk=v\r\n"},
      {"duplicate key: the first is replaced", "[S]\nk=1\nk=2\n", "[S]\nk=v\nk=2\n"},
      {"NUL bytes kept", std::string("[S]\nz=a\0b\n", 10), std::string("[S]\nz=a\0b\nk=v\n", 14)},
      {"unterminated header is not a section", "[S\nk=1\n", "[S\nk=1\n\n[S]\nk=v\n"},
  };
  for (const Case& c : cases) {
    IniText ini(c.before);
    ASSERT_TRUE(ini.Set("S", "k", "v")) << c.name;
    EXPECT_EQ(ini.Content(), c.after) << c.name;
    std::string value;
    // Reloading the saved text proves that what Set wrote parses back.
    EXPECT_TRUE(IniText(ini.Content()).Get("S", "k", value)) << c.name;
    EXPECT_EQ(value, "v") << c.name;
  }
}

TEST(IniText, ValuesRoundTripWhateverTheirEdges) {
  // Each value needs care: blank edges and outer quotes get quoted, "a=b" survives because only
  // the first '=' splits, and "\t" is all blank.
  for (const std::string value : {"", " lead", "trail ", "\"quoted\"", "a=b", "; not a comment", "\t"}) {
    IniText ini;
    ASSERT_TRUE(ini.Set("S", "k", value)) << value;
    std::string read;
    ASSERT_TRUE(IniText(ini.Content()).Get("S", "k", read)) << value;
    EXPECT_EQ(read, value);
  }
}

TEST(IniText, RefusesWhatCannotBeStoredOnOneLine) {
  IniText ini("[S]\nk=old\n");
  EXPECT_FALSE(ini.Set("S", "k", "two\nlines"));
  EXPECT_FALSE(ini.Set("S", "k", "cr\rhere"));
  EXPECT_FALSE(ini.Set("S", "k", std::string("nul\0", 4)));
  // A '=' in the key, a ']' in the section and an empty section are refused like the line breaks
  // and NUL above.
  EXPECT_FALSE(ini.Set("S", "a=b", "v"));
  EXPECT_FALSE(ini.Set("S]", "k", "v"));
  EXPECT_FALSE(ini.Set("", "k", "v"));
  // None of the refused calls changed the text.
  EXPECT_EQ(ini.Content(), "[S]\nk=old\n");
}

TEST(IniText, SectionEntriesInOrder) {
  // The comment and the line without '=' are skipped, the blanks around '=' are trimmed, and
  // "ports" matches "[Ports]".
  IniText ini("[Ports]\nCOM3=/dev/ttyUSB0\n; comment\nCOM12 = /dev/pts/4\nnonsense\n[Next]\nCOM1=/dev/x\n");
  auto entries = ini.Entries("ports");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], std::make_pair(std::string("COM3"), std::string("/dev/ttyUSB0")));
  EXPECT_EQ(entries[1], std::make_pair(std::string("COM12"), std::string("/dev/pts/4")));
  EXPECT_TRUE(ini.Entries("Missing").empty());
}

TEST(IniText, ProfileIntegers) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  // "-2147483647 - 1" avoids a literal 2147483648 that does not fit in int; "1 2" fails because
  // only the outer blanks are trimmed.
  const Case cases[] = {
      {"0", true, 0},
      {" 25 ", true, 25},
      {"-1", true, -1},
      {"+4", true, 4},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"4294967295", true, -1},  // a 32-bit word read back as a signed number
      {"4294967296", false, 0},
      {"99999999999999999999999", false, 0},
      {"-2147483649", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"0x10", false, 0},
      {"12abc", false, 0},
      {"1 2", false, 0},
  };
  for (const Case& c : cases) {
    // The preset value checks that a failed parse leaves the output alone, because value is
    // assigned only on success.
    int value = 12345;
    EXPECT_EQ(ParseProfileInt(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : 12345) << c.text;
  }
}

}  // namespace
}  // namespace zev
