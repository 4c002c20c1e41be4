// The JSON writer must produce byte-for-byte the text peers and exported
// files are expected to hold: indentation, member order, ASCII escaping.
#include <gtest/gtest.h>

#include "base/utf8.h"
#include "web/kit/json.h"

namespace moorlet {
namespace {

TEST(JsonText, LayoutAndEscaping) {
  struct Case {
    const char* name;
    ordered_json value;
    const char* expected;
  };
  ordered_json nested = {{"b", 1}, {"a", {1, "x", {{"k", nullptr}}}}, {"c", ordered_json::object()}};
  const Case cases[] = {
      {"nesting keeps insertion order", nested,
       "{\n  \"b\": 1,\n  \"a\": [\n    1,\n    \"x\",\n    {\n      \"k\": null\n    }\n  ],\n"
       "  \"c\": {}\n}"},
      {"empty array", ordered_json::array(), "[]"},
      {"empty object", ordered_json::object(), "{}"},
      {"empty containers and scalars inside an array",
       ordered_json{ordered_json::array(), ordered_json::object(), true, false, -42},
       "[\n  [],\n  {},\n  true,\n  false,\n  -42\n]"},
      {"control characters, quote, backslash, DEL; slash left alone",
       "q\"b\\s/\n\r\t\b\f\x01\x1f\x7f",
       R"("q\"b\\s/\n\r\t\b\f\u0001\u001f\u007f")"},
      {"non-ASCII in keys and values, surrogate pair above U+FFFF",
       ordered_json{{"caf\u00e9", "\u20ac \U0001F600"}},
       "{\n  \"caf\\u00e9\": \"\\u20ac \\ud83d\\ude00\"\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_json_text(c.value), c.expected) << c.name;
  }
}

// Text from fetched pages may carry broken UTF-8; it must come out as the
// replacement character, one per ill-formed run, exactly as the rest of the
// system repairs text, and never as an exception.
TEST(JsonText, InvalidUtf8IsReplacedNotThrown) {
  EXPECT_EQ(to_json_text("a\xff" "b"), R"("a\ufffdb")");
  const std::string broken[] = {
      "\xff",                  // never valid
      "a\xe2\x82",             // truncated at the end
      "\xe2\x82" "A",          // truncated before ASCII
      "\xed\xa0\x80",          // encoded surrogate
      "\xc0\x80",              // overlong
      "\xf0\x80\x80\x80",      // overlong four-byte
      "\xf4\x90\x80\x80",      // above U+10FFFF
      "ok \xe2\x82\xac \x80",  // valid then stray continuation byte
  };
  for (const std::string& bytes : broken) {
    std::string expected = to_json_text(repair_utf8(bytes));
    EXPECT_EQ(to_json_text(bytes), expected) << expected;
    EXPECT_EQ(to_json_text(ordered_json{{bytes, 1}}), to_json_text(ordered_json{{repair_utf8(bytes), 1}}))
        << "as a key: " << expected;
  }
}

}  // namespace
}  // namespace moorlet
