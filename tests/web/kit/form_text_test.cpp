// Cleaning of submitted text and reading of ids from forms.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "web/kit/form_text.h"
#include "web/kit/page_ids.h"

namespace moorlet {
namespace {

TEST(CleanFormText, DropsControlCharactersThenTrims) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"plain title", "plain title"},
      {"a\0b"s, "ab"},
      {"\0 padded \0"s, "padded"},  // dropped first, so the spaces around it go too
      {"\x01\x02\x03\x04\x05\x06\x07\x08" "x\x0b\x0c\x0e\x0f\x10\x1a\x1b\x1f\x7f", "x"},
      {"one\ttwo\r\nthree\nfour", "one\ttwo\r\nthree\nfour"},  // tab, CR and LF stay
      {"caf\u00e9\x1b[31m", "caf\u00e9[31m"},
      {"a\u0085b\u200bc", "a\u0085b\u200bc"},  // only C0 controls and DEL go
      {"\xff\0\xfe"s, "\xff\xfe"},            // invalid UTF-8 is kept
      {"\0\x7f \x1f"s, ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_form_text(in), out) << in;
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
