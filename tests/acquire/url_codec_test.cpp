// Percent-decoding, where a wrong byte shows up much later as a duplicate
// page or a garbled tag name.
#include "base/url_codec.h"

#include <gtest/gtest.h>

namespace moorlet {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(UrlCodec, DecodeKeepsPercentSignsThatStartNoEscape) {
  struct {
    const char* input;
    std::string expected;
  } cases[] = {
      {"a%20b", "a b"},  {"%41%4a%4A", "AJJ"}, {"100%", "100%"},     {"%4", "%4"},
      {"%%41", "%A"},    {"%zz%41", "%zzA"},   {"%2", "%2"},         {"a+b", "a+b"},
      {"%C3%A9", "\xC3\xA9"}, {"%E9", FFFD},   {"%C3", FFFD},        {"%00", std::string(1, '\0')},
      {"x%4g", "x%4g"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
  }
}

TEST(UrlCodec, EncodeUsesUpperCaseHexAndHonoursSafeCharacters) {
  EXPECT_EQ(percent_encode("a b/c+d~e_f.g-h"), "a%20b%2Fc%2Bd~e_f.g-h");
  EXPECT_EQ(percent_encode("\xC3\xA9\xFF"), "%C3%A9%FF");
  EXPECT_EQ(percent_encode("a/b c", "/"), "a/b%20c");
  // "safe" applies to ASCII only: a UTF-8 byte is escaped even if listed.
  EXPECT_EQ(percent_encode("\xC3\xA9", "\xC3"), "%C3%A9");
  EXPECT_EQ(percent_decode(percent_encode("any\x01thing %")), "any\x01thing %");
}

}  // namespace
}  // namespace moorlet
