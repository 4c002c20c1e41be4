#include "base/code_points.h"

#include <utf8proc.h>

namespace moorlet {

namespace {

constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

}  // namespace

std::u32string utf8_to_code_points(std::string_view text) {
  std::u32string code_points;
  code_points.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  auto left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t code_point = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &code_point);
    if (used <= 0) {
      code_point = REPLACEMENT_CHARACTER;
      used = 1;
    }
    code_points.push_back(static_cast<char32_t>(code_point));
    bytes += used;
    left -= used;
  }
  return code_points;
}

std::string code_points_to_utf8(std::u32string_view code_points) {
  std::string text;
  text.reserve(code_points.size());
  utf8proc_uint8_t buffer[4];
  for (char32_t c : code_points) {
    utf8proc_ssize_t size = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buffer);
    text.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
  }
  return text;
}

bool is_white_space(char32_t code_point) {
  const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(code_point));
  return property->category == UTF8PROC_CATEGORY_ZS || property->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_B || property->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

bool is_control_character(char32_t code_point) {
  if (code_point == U'\t' || code_point == U'\n' || code_point == U'\r') return false;
  return code_point < 0x20 || code_point == 0x7F;
}

std::string remove_control_characters(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (!is_control_character(static_cast<unsigned char>(c))) kept += c;
  }
  return kept;
}

}  // namespace moorlet
