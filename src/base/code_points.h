// UTF-8 text as Unicode code points, and Unicode white space: the pieces of
// text handling that tags, search words and form text share. A byte that does
// not start a valid UTF-8 sequence is read as U+FFFD, so badly encoded input
// is kept (visibly) rather than dropped.
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace moorlet {

// The code points of `text`.
std::u32string utf8_to_code_points(std::string_view text);
std::string code_points_to_utf8(std::u32string_view code_points);

// White space as Python sees it: the space separators (category Zs) and the
// characters whose bidirectional class is white space, paragraph or segment
// separator (tab, line feed, U+001C..U+001F, U+0085, U+2028, ...).
bool is_white_space(char32_t code_point);

// The control characters that have no place in stored text: U+0000 to
// U+001F apart from tab, line feed and carriage return, and U+007F (delete).
// A NUL in particular would end the text early for anything that reads it as
// a C string.
bool is_control_character(char32_t code_point);

// `text` without those control characters. Every other byte is kept, so
// invalid UTF-8 stays as it was (none of these bytes can be part of a
// multi-byte sequence).
std::string remove_control_characters(std::string_view text);

}  // namespace moorlet
