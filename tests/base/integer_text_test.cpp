// Whole numbers in text: what counts as one, and the edges of int64_t.
#include "base/integer_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace moorlet {
namespace {

// Runs a table of strings through both read_integer and parse_int64 and holds them to one answer:
// parse_int64 gives the value exactly when read_integer reports no fault, and nullopt for either
// fault.
TEST(IntegerText, OneSignAndDigitsOnly) {
  struct Case {
    const char* text;
    IntegerText::Fault fault;
    // Stays 0 on either fault, so neither a clamped limit nor the digits read so far get out:
    // "1_000" gives 0, not 1.
    int64_t value;
    // Follows a leading minus even when the read fails, as for "-" alone. For "-0" it holds the
    // sign that the value 0 cannot show.
    bool negative;
  };
  const Case cases[] = {
      {"0", IntegerText::NONE, 0, false},
      {"+7", IntegerText::NONE, 7, false},
      {"007", IntegerText::NONE, 7, false},
      {"-0", IntegerText::NONE, 0, true},
      {"-42", IntegerText::NONE, -42, true},
      {"9223372036854775807", IntegerText::NONE, INT64_MAX, false},
      {"-9223372036854775808", IntegerText::NONE, INT64_MIN, true},
      {"9223372036854775808", IntegerText::OUT_OF_RANGE, 0, false},
      {"-9223372036854775809", IntegerText::OUT_OF_RANGE, 0, true},
      {"", IntegerText::NOT_A_NUMBER, 0, false},
      {"+", IntegerText::NOT_A_NUMBER, 0, false},
      {"-", IntegerText::NOT_A_NUMBER, 0, true},
      {"+-5", IntegerText::NOT_A_NUMBER, 0, false},
      {" 5", IntegerText::NOT_A_NUMBER, 0, false},
      {"5 ", IntegerText::NOT_A_NUMBER, 0, false},
      {"1_000", IntegerText::NOT_A_NUMBER, 0, false},
      {"0x10", IntegerText::NOT_A_NUMBER, 0, false},
      {"\xd9\xa3", IntegerText::NOT_A_NUMBER, 0, false},  // an Arabic-Indic digit
  };
  for (const Case& c : cases) {
    // Names the row in each failure, since the EXPECT checks let the loop go on.
    SCOPED_TRACE(c.text);
    const IntegerText read = read_integer(c.text);
    EXPECT_EQ(read.fault, c.fault);
    EXPECT_EQ(read.value, c.value);
    EXPECT_EQ(read.negative, c.negative);
    EXPECT_EQ(parse_int64(c.text), c.fault == IntegerText::NONE ? std::optional<int64_t>(c.value) : std::nullopt);
  }
}

}  // namespace
}  // namespace moorlet
