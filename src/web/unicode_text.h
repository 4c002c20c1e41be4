// The few Unicode text operations the search page needs, with the meaning
// the rest of Moorlet gives them: white space, trimming, splitting into words
// and lower-casing behave like Python's str.isspace, strip, split and lower,
// so a query is cut and compared the same way wherever Moorlet handles it.
//
// All text is UTF-8, read as code points by base/code_points.h (which also
// defines white space). Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/code_points.h"

namespace moorlet {

// `text` without leading and trailing white space.
std::string trim_white_space(std::string_view text);

// The words of `text`: the runs of characters between runs of white space.
std::vector<std::string> split_words(std::string_view text);

// The lower-case form by Unicode's full mapping, as Python's str.lower gives
// it: the simple per-character mapping, except that U+0130 (capital I with
// dot above) becomes "i" followed by U+0307, and a capital sigma becomes the
// final form U+03C2 at the end of a word (after a cased letter and not before
// one, case-ignorable characters such as apostrophes and marks skipped).
std::u32string lower_code_points(std::u32string_view text);
std::string lower_text(std::string_view text);

}  // namespace moorlet
