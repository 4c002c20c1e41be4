// Whole numbers in text (see integer_text.h).
#include "base/integer_text.h"

#include <charconv>
#include <string>

namespace moorlet {

IntegerText read_integer(std::string_view text) {
  IntegerText out;
  out.negative = text.starts_with('-');
  if (out.negative || text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return out;
  // The sign is read with the digits so that INT64_MIN fits and nothing
  // beyond it does; from_chars takes "-" but not "+".
  std::string digits = out.negative ? "-" : "";
  digits += text;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out.value);
  out.fault = error == std::errc() && end == digits.data() + digits.size() ? IntegerText::NONE
                                                                          : IntegerText::OUT_OF_RANGE;
  if (out.fault != IntegerText::NONE) out.value = 0;
  return out;
}

std::optional<int64_t> parse_int64(std::string_view text) {
  const IntegerText read = read_integer(text);
  if (read.fault != IntegerText::NONE) return std::nullopt;
  return read.value;
}

}  // namespace moorlet
