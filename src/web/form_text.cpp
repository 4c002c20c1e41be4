// Trimming of submitted text (see form_text.h).
#include "web/form_text.h"

#include <utf8proc.h>

#include "base/code_points.h"

namespace moorlet {

namespace {

bool is_white_space(utf8proc_int32_t code_point) {
  const utf8proc_property_t* property = utf8proc_get_property(code_point);
  return property->category == UTF8PROC_CATEGORY_ZS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_WS ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_B ||
         property->bidi_class == UTF8PROC_BIDI_CLASS_S;
}

// Length in bytes of the white-space character that starts at `at`, or 0.
size_t white_space_at(std::string_view text, size_t at) {
  utf8proc_int32_t code_point = 0;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
  utf8proc_ssize_t used =
      utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &code_point);
  if (used <= 0 || !is_white_space(code_point)) return 0;
  return static_cast<size_t>(used);
}

}  // namespace

std::string strip_text(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t used = white_space_at(text, begin);
    if (used == 0) break;
    begin += used;
  }
  // Walk forward to find where the trailing white space starts: UTF-8 can
  // only be decoded front to back without guessing at character starts.
  size_t end = begin;
  size_t content_end = begin;
  while (end < text.size()) {
    size_t used = white_space_at(text, end);
    if (used == 0) {
      ++end;
      // Skip continuation bytes of the character just passed.
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      content_end = end;
    } else {
      end += used;
    }
  }
  return std::string(text.substr(begin, content_end - begin));
}

std::string clean_form_text(std::string_view text) {
  return strip_text(remove_control_characters(text));
}

}  // namespace moorlet
