// UTF-8: one reader that takes text a character at a time, and the
// conversions built on it. Every function here and in base/text.h reads
// through read_utf8 (utf8proc underneath) and follows one of two policies for
// bytes that are not UTF-8, which its comment names:
//
// - Replacement: each maximal ill-formed subsequence (a byte that starts no
//   character, or the longest start of one that breaks off) becomes one
//   U+FFFD, as Unicode recommends and Python's "replace" handler does. For
//   text that is converted, compared or stored: form values, tag names,
//   search words, the tokenizer's input. Text repaired once reads the same
//   after any further replacement.
// - Pass-through: the bytes stay as they are, each one counting as a
//   character that is neither white space nor a letter. For text from the web
//   that is only trimmed, cut to a length or lower-cased on its way through
//   (titles, labels, host names, header values), where one stray byte must
//   not change anything around it.
//
// Pure functions; thread-safe; nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace moorlet {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

// One character read from UTF-8 text.
struct Utf8Char {
  char32_t code_point;  // REPLACEMENT_CHARACTER when not valid
  std::size_t length;   // bytes taken: the character, or the ill-formed subsequence
  bool valid;
};

// The character that starts at text[at]; `at` must be inside `text`. Only
// well-formed UTF-8 is valid: no overlong forms, surrogates or values past
// U+10FFFF.
Utf8Char read_utf8(std::string_view text, std::size_t at);

// The code points of `text` (replacement).
std::u32string utf8_to_code_points(std::string_view text);
void append_code_points(std::string_view text, std::u32string& out);

// The UTF-8 form of valid scalar values.
std::string code_points_to_utf8(std::u32string_view code_points);
void append_utf8(char32_t code_point, std::string& out);

// `bytes` as valid UTF-8 (replacement).
std::string repair_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The number of characters in `text` (pass-through: a stray byte counts as
// one).
std::size_t count_chars(std::string_view text);

// The first `limit` characters of `text` (all of it when shorter), never
// splitting a character (pass-through).
std::string_view first_chars(std::string_view text, std::size_t limit);

// The longest start of `text` of at most `limit` bytes that splits no
// character: a cut that would fall inside a multi-byte sequence moves back
// to its first byte.
std::string_view first_bytes(std::string_view text, std::size_t limit);

}  // namespace moorlet
