// The UTF-8 reader's two policies for bytes that are not UTF-8: replacement
// for text that is converted or stored, pass-through for text that is only
// cut or trimmed on its way.
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace moorlet {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(Utf8, RepairReplacesEachMaximalBadSubsequence) {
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

// The same bad bytes under the two policies. Replacement covers a maximal
// ill-formed subsequence with one U+FFFD, as repair_utf8 does, so text reads
// alike whether or not it was repaired first; pass-through keeps the bytes,
// and counts each as a character.
TEST(Utf8, ReplacementAndPassThroughOnTheSameBytes) {
  struct {
    std::string input;
    std::u32string code_points;  // replacement
    std::size_t chars;           // pass-through
    std::string first_two;       // pass-through
  } cases[] = {
      {"ab", U"ab", 2, "ab"},
      {"\xC3\xA9t\xC3\xA9", U"\u00E9t\u00E9", 3, "\xC3\xA9t"},
      {"\xE2\x82x", U"\uFFFDx", 3, "\xE2\x82"},     // cut-off character: one U+FFFD, two bytes
      {"\xF0\x9F\x98", U"\uFFFD", 3, "\xF0\x9F"},
      {"\xC0\xAFz", U"\uFFFD\uFFFDz", 3, "\xC0\xAF"},  // overlong: no character starts
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", 3, "\xED\xA0"},  // surrogate
      {"\x80\U0001F600", U"\uFFFD\U0001F600", 2, "\x80\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_to_code_points(c.input), c.code_points) << c.input;
    EXPECT_EQ(utf8_to_code_points(repair_utf8(c.input)), c.code_points) << c.input;
    EXPECT_EQ(count_chars(c.input), c.chars) << c.input;
    EXPECT_EQ(first_chars(c.input, 2), c.first_two) << c.input;
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    append_utf8(c, text);
    ASSERT_TRUE(is_valid_utf8(text)) << static_cast<std::uint32_t>(c);
    const Utf8Char read = read_utf8(text, 0);
    ASSERT_TRUE(read.valid && read.code_point == c && read.length == text.size())
        << static_cast<std::uint32_t>(c);
  }
}

TEST(Utf8, FirstBytesNeverSplitsACharacter) {
  const std::string text = "a\u00e9\u20ac";  // 1, 2 and 3 bytes
  const std::pair<std::size_t, std::string> cases[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a\u00e9"}, {5, "a\u00e9"}, {6, text}, {100, text},
  };
  for (const auto& [limit, expected] : cases) EXPECT_EQ(first_bytes(text, limit), expected) << limit;
}

}  // namespace
}  // namespace moorlet
