#include "cli/json.h"

#include <gtest/gtest.h>

namespace zev::cli {
namespace {

TEST(Json, EscapesEveryTextSoTheDocumentStaysWhole) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\zev\\a.cfg", "\"C:\\\\zev\\\\a.cfg\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonValue::WriteString(out, c.text);
    EXPECT_EQ(out, c.written);
    std::optional<JsonValue> back = JsonReader::Parse(out);
    ASSERT_TRUE(back.has_value()) << out;
    EXPECT_EQ(back->AsString(), c.text);
  }
}

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t n = JsonValue::Utf8SequenceLength(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

TEST(Json, BytesThatAreNotUtf8BecomeTheirOwnEscapes) {
  struct Case {
    const char* what;
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {"Latin-1 byte", "12\xe9" "45678", "\"12\\u00e945678\""},
      {"stray continuation", "\x80x", "\"\\u0080x\""},
      {"overlong slash", "\xc0\xaf", "\"\\u00c0\\u00af\""},
      {"surrogate", "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
      {"cut off at the end", "a\xe2\x82", "\"a\\u00e2\\u0082\""},
      {"cut off by ASCII", "\xe2\x82z", "\"\\u00e2\\u0082z\""},
      {"0xFF", "\xff", "\"\\u00ff\""},
      {"well-formed 2, 3 and 4 bytes pass", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
      {"highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
  };
  for (const Case& c : cases) {
    std::string out;
    JsonValue::WriteString(out, c.text);
    EXPECT_EQ(out, c.written) << c.what;
    EXPECT_TRUE(IsUtf8(out)) << c.what;
    EXPECT_TRUE(JsonReader::Parse(out).has_value()) << c.what;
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
  doc.Set("messages", list);
  doc.Set("speed", 9600);  // replaces, keeps its place
  const std::string text = doc.Serialize();
  EXPECT_EQ(text,
            "{\"port\":\"/dev/pts/3\",\"speed\":9600,\"before\":null,"
            "\"messages\":[\"zevlink: Cannot connect to ZEV loader!\",-3001,false]}");
  std::optional<JsonValue> back = JsonReader::Parse(" " + text + "\n");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Serialize(), text);
  EXPECT_TRUE((*back)["before"].IsNull());
  EXPECT_TRUE(back->Has("before"));
  EXPECT_FALSE(back->Has("after"));
  EXPECT_EQ((*back)["messages"].AsArray().at(1).AsNumber(), -3001);
}

TEST(Json, ReaderRefusesMalformedText) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "\"open", "tru", "{} x", "[\"\x01\"]",
                          "\"\\q\"", "-"}) {
    EXPECT_FALSE(JsonReader::Parse(bad).has_value()) << bad;
  }
  EXPECT_EQ(JsonReader::Parse("\"\\u00e9\"")->AsString(), "\xc3\xa9");
  // Nesting is bounded, so a hostile document cannot exhaust the stack.
  EXPECT_TRUE(JsonReader::Parse(std::string(60, '[') + std::string(60, ']')).has_value());
  EXPECT_FALSE(JsonReader::Parse(std::string(100000, '[') + std::string(100000, ']')).has_value());
}

}  // namespace
}  // namespace zev::cli
