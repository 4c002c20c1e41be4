// What a search result shows of a page only the semantic path found: the
// opening words of its best-matching chunk. (Pages the keyword ranking
// found show a snippet of their text, text_marks.h.)
//
// Pure function; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace moorlet {

// Words shown from a chunk the semantic path found.
inline constexpr size_t OPENING_WORDS = 32;

// The first OPENING_WORDS words of `chunk`, without the "{title}: " every
// chunk of a titled page begins with, escaped, with "…" when words are left
// out.
std::string opening_words(std::string_view chunk, std::string_view title);

}  // namespace moorlet
