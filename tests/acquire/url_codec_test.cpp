// Percent-decoding and UTF-8 repair, where a wrong byte shows up much later as
// a duplicate page or a garbled tag name.
#include "acquire/url_codec.h"

#include <gtest/gtest.h>

namespace moorlet {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(UrlCodec, RepairReplacesEachMaximalBadSubsequence) {
  struct {
    std::string input, expected;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},     // 4-byte character
      {"a\x80" "b", "a" + FFFD + "b"},              // lone continuation byte
      {"\xC3", FFFD},                               // truncated at the end
      {"\xE2\x82" "x", FFFD + "x"},                  // truncated 3-byte: one U+FFFD
      {"\xF0\x9F\x98" "x", FFFD + "x"},              // truncated 4-byte: one U+FFFD
      {"\xC0\xAF", FFFD + FFFD},                     // overlong lead byte
      {"\xE0\x80\xAF", FFFD + FFFD + FFFD},          // overlong 3-byte
      {"\xED\xA0\x80", FFFD + FFFD + FFFD},          // surrogate
      {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},  // above U+10FFFF
      {"\xFF\xFE", FFFD + FFFD},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(repair_utf8(c.input), c.expected) << c.input;
    EXPECT_TRUE(is_valid_utf8(repair_utf8(c.input)));
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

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
