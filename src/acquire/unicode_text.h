// Small text helpers for page acquisition that work on UTF-8 by code point:
// lower-casing for host and parameter names, trimming the white space that
// page text is padded with, and counting or cutting text by characters (a
// label limit is a number of characters, not of bytes).
//
// Pure functions; thread-safe. Input need not be valid UTF-8: bytes that do
// not form a character are passed through unchanged and count as one
// character each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace moorlet {

// Returns `text` with every character replaced by its simple lower-case
// mapping (so "WWW.Ünï.COM" becomes "www.ünï.com").
std::string lower_unicode(std::string_view text);

// Returns `text` with ASCII letters lower-cased and every other byte kept.
std::string lower_ascii(std::string_view text);

// True for the white-space characters that trimming removes: ASCII white
// space, the information separators U+001C..U+001F, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_space_char(char32_t c);

// Returns `text` without leading and trailing white-space characters.
std::string_view trim_space(std::string_view text);

// Number of characters in `text`.
std::size_t count_chars(std::string_view text);

// Returns the first `limit` characters of `text` (all of it when shorter),
// never splitting a character.
std::string_view first_chars(std::string_view text, std::size_t limit);

}  // namespace moorlet
