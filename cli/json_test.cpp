// The writer's documents as a reader that shares none of its code sees them:
// nlohmann-json refuses anything that is not JSON, and strings that are not
// well-formed UTF-8, so a document it takes is a valid UTF-8 JSON text.

#include "cli/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/json_document.h"

namespace zev::cli {
namespace {

using testing::JsonDocument;
using testing::ParseJson;

// Starts from an empty buffer, so the result is exactly the one string token WriteString appends,
// quotes included.
std::string Written(const std::string& text) {
  std::string out;
  JsonValue::WriteString(out, text);
  return out;
}

// Each case fixes the exact bytes written and that the reader gives back the original text. "/" is
// left as it is, while 0x7f is escaped though JSON does not require it.
TEST(Json, EscapesEveryTextSoTheDocumentStaysWhole) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\zev\\a.cfg", "\"C:\\\\zev\\\\a.cfg\""},
      {"a/b", "\"a/b\""},
      {"a\nb\rc\td\be\ff", "\"a\\nb\\rc\\td\\be\\ff\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    const std::string out = Written(c.text);
    EXPECT_EQ(out, c.written);
    // The reader shares no code with the writer, so a bad escape fails here even when the expected
    // text above is wrong in the same way.
    const std::optional<JsonDocument> back = ParseJson(out);
    ASSERT_TRUE(back.has_value()) << out;
    ASSERT_TRUE(back->is_string()) << out;
    EXPECT_EQ(back->get<std::string>(), c.text) << out;
  }
}

// Every byte below 0x80 is tried on its own. Any of them left unescaped that JSON forbids, or
// escaped wrongly, makes the reader refuse the document or return other text.
TEST(Json, EveryControlCharacterAndEveryAsciiCharacterReadsBackAsItself) {
  for (int c = 0; c < 0x80; ++c) {
    // The brackets put each byte between other characters, so an escape that swallows or adds a
    // neighbouring byte shows in the comparison.
    const std::string text = "<" + std::string(1, static_cast<char>(c)) + ">";
    const std::optional<JsonDocument> back = ParseJson(Written(text));
    ASSERT_TRUE(back.has_value()) << "byte " << c << ": " << Written(text);
    EXPECT_EQ(back->get<std::string>(), text) << "byte " << c;
  }
}

// A byte that is not part of a well-formed UTF-8 sequence reads back as the
// code point of its value (U+0080 to U+00FF), each on its own.
TEST(Json, BytesThatAreNotUtf8BecomeTheirOwnEscapes) {
  struct Case {
    const char* what;
    std::string text;
    std::string written;
    std::string read;  // as UTF-8
  };
  const Case cases[] = {
      {"Latin-1 byte", "12\xe9" "45678", "\"12\\u00e945678\"", "12\xc3\xa9" "45678"},
      {"stray continuation", "\x80x", "\"\\u0080x\"", "\xc2\x80x"},
      {"overlong slash", "\xc0\xaf", "\"\\u00c0\\u00af\"", "\xc3\x80\xc2\xaf"},
      {"overlong 3 bytes", "\xe0\x80\xaf", "\"\\u00e0\\u0080\\u00af\"", "\xc3\xa0\xc2\x80\xc2\xaf"},
      {"surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", "\xc3\xad\xc2\xa0\xc2\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\"", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
      {"cut off at the end", "a\xe2\x82", "\"a\\u00e2\\u0082\"", "a\xc3\xa2\xc2\x82"},
      {"cut off by ASCII", "\xe2\x82z", "\"\\u00e2\\u0082z\"", "\xc3\xa2\xc2\x82z"},
      {"0xFF", "\xff", "\"\\u00ff\"", "\xc3\xbf"},
      {"well-formed 2, 3 and 4 bytes pass", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\"", "\xf4\x8f\xbf\xbf"},
      {"lowest 3-byte and 4-byte forms", "\xe0\xa0\x80\xf0\x90\x80\x80", "\"\xe0\xa0\x80\xf0\x90\x80\x80\"",
       "\xe0\xa0\x80\xf0\x90\x80\x80"},
  };
  for (const Case& c : cases) {
    const std::string out = Written(c.text);
    EXPECT_EQ(out, c.written) << c.what;
    const std::optional<JsonDocument> back = ParseJson(out);
    ASSERT_TRUE(back.has_value()) << c.what << ": " << out;
    EXPECT_EQ(back->get<std::string>(), c.read) << c.what;
  }
}

// Texts of random bytes, weighted towards the ones UTF-8 is made of: each
// must give a document the reader takes. A text with nothing to escape reads
// back as itself when the reader takes it as it stands (well-formed UTF-8),
// and as something else when it does not (what the reader gives is always
// well-formed). The reader, not the writer, decides what is well-formed.
TEST(Json, RandomBytesAlwaysGiveAValidDocument) {
  // The alphabet holds the characters the writer must escape, control bytes and 0x7f, and bytes
  // from the edges of UTF-8's lead and continuation ranges. Short random texts therefore often
  // fall on a boundary.
  const unsigned char alphabet[] = {'a', '"', '\\', 0x00, 0x1f, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf,
                                    0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xe1, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
  // A fixed seed draws the same 20000 texts on every run, so a failure can be reproduced.
  std::mt19937 random(20240501);
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
  // Lengths run from 0 to 10, so empty texts are tried too.
  std::uniform_int_distribution<size_t> length(0, 10);
  int wellFormed = 0, illFormed = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    for (size_t i = length(random); i > 0; --i) text += static_cast<char>(alphabet[pick(random)]);
    const std::string out = Written(text);
    const std::optional<JsonDocument> back = ParseJson(out);
    ASSERT_TRUE(back.has_value()) << "not taken: " << ::testing::PrintToString(out);
    bool plain = true;
    // A text is plain when it holds no quote, backslash, byte below 0x20 or 0x7f. Only such a text
    // can be compared with itself wrapped in quotes.
    for (unsigned char c : text) plain = plain && c != '"' && c != '\\' && c >= 0x20 && c != 0x7f;
    if (!plain) continue;
    // Parsing the raw text in quotes lets the reader judge whether it is well-formed. If it is
    // taken, the writer must have copied it unchanged.
    if (ParseJson("\"" + text + "\"").has_value()) {
      ++wellFormed;
      EXPECT_EQ(out, "\"" + text + "\"") << ::testing::PrintToString(text);
      EXPECT_EQ(back->get<std::string>(), text) << ::testing::PrintToString(text);
    } else {
      ++illFormed;
      // When the raw text is refused, the writer has escaped some bytes to U+0080..U+00FF, whose
      // UTF-8 forms differ from the bytes, so what is read back cannot equal the text.
      EXPECT_NE(back->get<std::string>(), text) << ::testing::PrintToString(text);
    }
  }
  // Both counts must pass 100, so a change to the alphabet or the lengths cannot leave either
  // branch untested.
  EXPECT_GT(wellFormed, 100) << "the texts should include well-formed ones";
  EXPECT_GT(illFormed, 100) << "the texts should include ill-formed ones";
}

TEST(Json, NumbersReadBackAsTheSameIntegers) {
  struct Case {
    JsonValue value;
    std::string written;
    int64_t read;
  };
  // The extremes of int64_t and the largest uint32_t are included. 4294967295 goes in through the
  // uint32_t constructor and must come out unsigned, not as -1.
  const Case cases[] = {
      {JsonValue(0), "0", 0},
      {JsonValue(-3001), "-3001", -3001},
      {JsonValue(115200), "115200", 115200},
      {JsonValue(uint32_t{0xFFFFFFFFu}), "4294967295", 4294967295},
      {JsonValue(std::numeric_limits<int64_t>::max()), "9223372036854775807", std::numeric_limits<int64_t>::max()},
      {JsonValue(std::numeric_limits<int64_t>::min()), "-9223372036854775808", std::numeric_limits<int64_t>::min()},
  };
  for (const Case& c : cases) {
    const std::string out = c.value.Serialize();
    EXPECT_EQ(out, c.written);
    const std::optional<JsonDocument> back = ParseJson(out);
    ASSERT_TRUE(back.has_value()) << out;
    // Requiring an integer rules out output the reader would take as a floating-point number, such
    // as an exponent or a fraction.
    ASSERT_TRUE(back->is_number_integer()) << out;
    EXPECT_EQ(back->get<int64_t>(), c.read);
  }
}

TEST(Json, DocumentRoundTripKeepsOrderTypesAndNulls) {
  JsonValue doc = JsonValue::MakeObject();
  doc.Set("port", "/dev/pts/3");
  doc.Set("speed", 115200);
  doc.Set("before", JsonValue());
  JsonValue list = JsonValue::MakeArray();
  list.Push("zevlink: Cannot connect to ZEV loader!");
  list.Push(-3001);
  list.Push(false);
  list.Push(JsonValue::MakeArray());
  list.Push(JsonValue::MakeObject());
  doc.Set("messages", list);
  doc.Set("say \"\xe9\"", true);
  // Setting a name already present changes its value but not its place, so "speed" stays second
  // with 9600.
  doc.Set("speed", 9600);  // replaces, keeps its place
  const std::string text = doc.Serialize();
  EXPECT_EQ(text,
            "{\"port\":\"/dev/pts/3\",\"speed\":9600,\"before\":null,"
            "\"messages\":[\"zevlink: Cannot connect to ZEV loader!\",-3001,false,[],{}],"
            "\"say \\\"\\u00e9\\\"\":true}");

  // Whitespace around the text must not matter to the reader, so the written document needs
  // nothing before or after it.
  const std::optional<JsonDocument> back = ParseJson(" " + text + "\n");
  ASSERT_TRUE(back.has_value()) << text;
  ASSERT_TRUE(back->is_object());
  std::vector<std::string> names;
  // The expected names follow the order of each name's first Set, so this checks the order in
  // which the reader lists the members.
  for (const auto& member : back->items()) names.push_back(member.key());
  EXPECT_EQ(names, (std::vector<std::string>{"port", "speed", "before", "messages", "say \"\xc3\xa9\""}));
  EXPECT_EQ(back->at("port"), "/dev/pts/3");
  EXPECT_EQ(back->at("speed"), 9600);
  EXPECT_TRUE(back->at("before").is_null());
  EXPECT_EQ(back->at("say \"\xc3\xa9\""), true);
  const JsonDocument& messages = back->at("messages");
  ASSERT_TRUE(messages.is_array());
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], "zevlink: Cannot connect to ZEV loader!");
  EXPECT_EQ(messages[1], -3001);
  EXPECT_EQ(messages[2], false);
  EXPECT_TRUE(messages[3].is_array() && messages[3].empty());
  EXPECT_TRUE(messages[4].is_object() && messages[4].empty());
}

}  // namespace
}  // namespace zev::cli
