/*
 * Checks the audit identity helpers: that drawn UUIDs have the written form and do not repeat,
 * that operator names are refused for the same reasons as a command line option, and how JSON
 * fixed-point numbers are written.
 */
#include "cli/audit_identity.h"

#include <gtest/gtest.h>

#include <set>

#include "cli/cli_options.h"
#include "cli/json.h"

namespace zev::cli {
namespace {

// A record's id is its key in a database: a repeated or malformed one
// would merge two boxes' records or be refused there.
TEST(AuditIdentity, UuidsAreVersionFourLowerCaseAndNeverRepeat) {
  std::set<std::string> seen;
  // Each of 1000 ids must pass IsUuidText and must not already be in the set.
  for (int i = 0; i < 1000; ++i) {
    const std::string id = RandomUuid();
    ASSERT_TRUE(IsUuidText(id)) << id;
    EXPECT_TRUE(seen.insert(id).second) << "repeated: " << id;
  }
  // Each bad text breaks one rule: empty, no dashes, version digit 1, variant c, upper case,
  // dashes out of place.
  for (const char* bad : {"", "0123456789abcdef0123456789abcdef0123", "01234567-89ab-1def-8123-456789abcdef",
                          "01234567-89ab-4def-c123-456789abcdef", "01234567-89AB-4DEF-8123-456789ABCDEF",
                          "0123456789ab-4def-8123-456789abcdef-"}) {
    EXPECT_FALSE(IsUuidText(bad)) << bad;
  }
}

TEST(AuditIdentity, OperatorNamesWithControlCharactersOrTooLongAreRefused) {
  struct Case {
    std::string name;
    const char* says;  // nullptr: taken
  };
  // 128 bytes are taken and 129 are refused; the UTF-8 bytes of the umlaut are all at least 0x20,
  // so they are taken.
  const Case cases[] = {
      {"Jo Smith", nullptr},
      {"J\xC3\xB6rg", nullptr},
      {std::string(kMaxOperatorBytes, 'x'), nullptr},
      {std::string(kMaxOperatorBytes + 1, 'x'), "at most 128"},
      {"", "give the operator's name"},
      {"two\nlines", "control characters"},
      {"esc\x1b[2J", "control characters"},
      {"del\x7f", "control characters"},
  };
  for (const Case& c : cases) {
    const std::string error = OperatorNameError("--operator", c.name);
    if (c.says == nullptr) {
      EXPECT_EQ(error, "") << c.name;
    } else {
      EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
      // The option parser must refuse with exactly the same text.
      EXPECT_EQ(ParseCliOptions({"--operator", c.name, "connect"}).error, error) << "refused as an option too";
    }
  }
  EXPECT_EQ(ParseCliOptions({"--operator=Jo", "--operator=Al", "connect"}).error, "--operator given twice");
}

TEST(AuditIdentity, FixedNumbersAreWrittenAsRounded) {
  struct Case {
    int64_t scaled;
    int decimals;
    const char* text;
  };
  // For example, 5 at 3 decimals is "0.005" and -1500 is "-1.500".
  const Case cases[] = {{1234, 3, "1.234"}, {5, 3, "0.005"}, {0, 3, "0.000"}, {-1500, 3, "-1.500"},
                        {10000, 4, "1.0000"}, {7, 1, "0.7"}};
  for (const Case& c : cases) EXPECT_EQ(JsonValue::Fixed(c.scaled, c.decimals).Serialize(), c.text);
}

}  // namespace
}  // namespace zev::cli
