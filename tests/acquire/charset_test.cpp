// Body decoding: the character set from a byte-order mark, the header or a
// meta element, and replacement rather than loss for bytes that do not fit.
#include "acquire/charset.h"

#include <gtest/gtest.h>

namespace moorlet {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(Charset, FindsTheDeclaredCharacterSet) {
  EXPECT_EQ(charset_from_content_type("text/html; charset=ISO-8859-1"), "iso-8859-1");
  EXPECT_EQ(charset_from_content_type("text/html;charset=\"Shift_JIS\" ; x=y"), "shift_jis");
  EXPECT_EQ(charset_from_content_type("text/html"), std::nullopt);
  EXPECT_EQ(charset_from_content_type("text/html; charset="), std::nullopt);
  EXPECT_EQ(charset_from_meta("<html><head><META CharSet='windows-1252'>"), "windows-1252");
  EXPECT_EQ(charset_from_meta("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-jp\">"),
            "euc-jp");
  EXPECT_EQ(charset_from_meta("<meta name=description content=x><p>charset=utf-8"), std::nullopt);
  EXPECT_EQ(charset_from_meta(std::string(META_CHARSET_SCAN, ' ') + "<meta charset=big5>"),
            std::nullopt);
}

TEST(Charset, DecodesBodiesByTheirCharacterSet) {
  struct {
    std::string bytes, content_type, expected;
  } cases[] = {
      // Header wins over meta; Latin-1 labels read as windows-1252.
      {"caf\xE9 \x93quoted\x94", "text/html; charset=iso-8859-1",
       "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"<meta charset=utf-8>\xE9", "text/html; charset=windows-1252", "<meta charset=utf-8>\xC3\xA9"},
      // Meta when the header says nothing.
      {"<meta charset=\"shift_jis\">\x93\xFA\x96\x7B\x8C\xEA", "text/html",
       "<meta charset=\"shift_jis\">\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      // A bad byte in a multi-byte set costs one character, not the page.
      {"<meta charset=shift_jis>\x93\xFA\x93", "", "<meta charset=shift_jis>\xE6\x97\xA5" + FFFD},
      {"<meta charset=shift_jis>\xFF\x93\xFA", "", "<meta charset=shift_jis>" + FFFD + "\xE6\x97\xA5"},
      // No declaration, or one iconv does not know: UTF-8 with replacement.
      {"ok \xC3\xA9 bad \xFF", "text/html", "ok \xC3\xA9 bad " + FFFD},
      {"\xE9t\xE9", "text/html; charset=no-such-charset", FFFD + "t" + FFFD},
      {"\xE9", "text/html; charset=../../etc/x", FFFD},
      // A meta claiming UTF-16 in ASCII markup is read as UTF-8.
      {"<meta charset=utf-16>\xC3\xA9", "", "<meta charset=utf-16>\xC3\xA9"},
      // Byte-order marks decide and are dropped.
      {"\xEF\xBB\xBF\xC3\xA9", "text/html; charset=iso-8859-1", "\xC3\xA9"},
      {std::string("\xFF\xFE\xE9\x00", 4), "", "\xC3\xA9"},
      {std::string("\xFE\xFF\x00\xE9", 4), "", "\xC3\xA9"},
      {"", "text/html; charset=shift_jis", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_body(c.bytes, c.content_type), c.expected) << c.content_type << " " << c.bytes;
  }
}

TEST(Charset, ConvertsLargeBodiesCompletely) {
  // Output grows past the first buffer estimate: 3-byte characters from
  // 2-byte input, with a bad byte in the middle.
  std::string sjis;
  for (int i = 0; i < 50000; ++i) sjis += "\x93\xFA";
  sjis += "\x80";
  for (int i = 0; i < 50000; ++i) sjis += "\x93\xFA";
  auto text = convert_to_utf8(sjis, "Shift_JIS");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 100000u * 3 + 3);
  EXPECT_EQ(text->substr(150000, 3), FFFD);
  EXPECT_FALSE(convert_to_utf8("x", "no-such-charset"));
}

}  // namespace
}  // namespace moorlet
