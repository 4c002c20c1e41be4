// Trimming of submitted text and reading of ids from forms.
#include <gtest/gtest.h>

#include "web/form_text.h"
#include "web/page_ids.h"

namespace moorlet {
namespace {

TEST(StripText, TrimsUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  \t\n\r\v\f ", ""},
      {" a b ", "a b"},
      {"\u00a0note\u2028", "note"},         // no-break space, line separator
      {"\u3000\u2003wide\u0085", "wide"},   // ideographic space, em space, next line
      {"\x1c" "sep\x1f", "sep"},            // information separators
      {"caf\u00e9 ", "caf\u00e9"},
      {"\u200bzero width\u200b", "\u200bzero width\u200b"},  // not white space
      {" \xff\xfe ", "\xff\xfe"},           // invalid bytes are kept
      {"\xe2\x80 x", "\xe2\x80 x"},         // a cut-off sequence is no white space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_text(in), out) << in;
}

TEST(ParseInteger, DecimalWithSignAndSpaces) {
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"0", 0},
      {"42", 42},
      {" -7 ", -7},
      {"+3", 3},
      {"\t12\n", 12},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"-", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"1 2", std::nullopt},
      {"--1", std::nullopt},
      {"\u0661", std::nullopt},  // a digit of another script
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_integer(text), value) << text;
}

}  // namespace
}  // namespace moorlet
