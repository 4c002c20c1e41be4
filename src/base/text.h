// Unicode text operations shared by every layer: white space, trimming,
// splitting into words, control characters and lower-casing. White space,
// trimming, splitting and search lower-casing mean what Python's str.isspace,
// strip, split and lower mean, so a query, a tag or a form value is cut and
// compared the same way wherever Moorlet handles it.
//
// Text is UTF-8, read by base/utf8.h; each function names its policy for
// bytes that are not UTF-8 (replacement or pass-through, see there).
//
// Pure functions; thread-safe; nothing throws but std::bad_alloc.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace moorlet {

// White space as Python sees it: the space separators (category Zs) and the
// characters whose bidirectional class is white space, paragraph or segment
// separator (tab, line feed, U+001C..U+001F, U+0085, U+2028, ...).
bool is_white_space(char32_t code_point);

// `text` without leading and trailing white space (pass-through: a stray
// byte is never white space and stays).
std::string_view trim_white_space(std::string_view text);

// `text` without leading and trailing ASCII white space (space, tab, line
// feed, carriage return, form feed, vertical tab): for protocol and
// configuration text, where only those count.
std::string_view trim_ascii_space(std::string_view text);

// `parts` joined with `separator` between each two, from the first
// non-empty one on: empty parts before it leave no separator behind.
std::string join_text(const std::vector<std::string>& parts, std::string_view separator);

// `text` as an FTS5 string literal: between double quotes, inner quotes
// doubled, NUL removed (the query text would end at it, in the middle of the
// string). Every other byte is kept.
std::string fts5_string(std::string_view text);

// The words of `text`: the runs of characters between runs of white space
// (replacement).
std::vector<std::string> split_words(std::string_view text);


// The control characters that have no place in stored text: U+0000 to
// U+001F apart from tab, line feed and carriage return, and U+007F (delete).
// A NUL in particular would end the text early for anything that reads it as
// a C string.
bool is_control_character(char32_t code_point);

// `text` without those control characters. Every other byte is kept, so
// invalid UTF-8 stays as it was (none of these bytes can be part of a
// multi-byte sequence).
std::string remove_control_characters(std::string_view text);

// Two lower-casings, on purpose. Names (tag names, host names, URL paths,
// file names) take each character's simple mapping on its own, so a name's
// stored form never depends on its neighbours: "ΟΔΟΣ" becomes "οδοσ" and
// U+0130 becomes "i". Search words and labels take Python's str.lower, the
// full mapping with context, so they compare as the words a person typed:
// "ΟΔΟΣ" becomes "οδος" (final sigma at the end of a word, after a cased
// letter and not before one, case-ignorable characters such as apostrophes
// and marks skipped) and U+0130 becomes "i" followed by U+0307.

// The simple per-character lower case (pass-through).
std::string lower_for_names(std::string_view text);

// Python's lower case (replacement).
std::string lower_for_search(std::string_view text);
std::u32string lower_for_search(std::u32string_view text);

// `text` with ASCII letters lower-cased and every other byte kept: for
// protocol words (schemes, header and attribute names) that are ASCII by
// definition.
std::string lower_ascii(std::string_view text);

}  // namespace moorlet
