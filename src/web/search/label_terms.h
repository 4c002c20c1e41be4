// Which part of a search word the link-label trigram index can look up
// without missing a label that contains the word.
//
// The suggestion rule compares lower-cased text (Python's str.lower); the
// trigram index (links_label_trigrams, case-insensitive) compares text folded by
// SQLite's own case table, which is older and smaller than Unicode's. For
// most characters the two agree: whenever a lower-cased label holds the
// character, the folded label holds that character's folded form at the same
// place, so a word made of such characters is found. The characters for
// which this fails are found once per process by asking SQLite itself (an
// in-memory trigram table is shown each upper-case character and asked for
// its lower-case form), so the rule stays right whatever SQLite is linked.
//
// Thread-safe: the table of characters is built once, under the guard of a
// function-local static.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace moorlet {

// The shortest text the trigram index matches at all.
inline constexpr size_t TRIGRAM_LENGTH = 3;

// Trigrams looked up per word: the first, a middle and the last trigram of
// the part looked up. More would rarely narrow the candidates further, and
// each costs one more read of a list of labels.
inline constexpr size_t LOOKUP_TRIGRAMS = 3;

// The longest part of `lower_word` (lower-cased, as the suggestion rule
// compares it) that the index can look up without missing a label: every
// label whose lower-cased form contains the word holds the part's folded form
// in its folded form. Empty when no character of the word can be looked up.
std::u32string label_lookup_part(std::u32string_view lower_word);

// For `lower_word`: an FTS5 expression over the label index that every label
// containing the word matches, so the rows it finds are a superset of the
// rows that hold the word and need only be checked with the exact rule. It
// is the AND of LOOKUP_TRIGRAMS trigrams (fewer for a short part) of
// label_lookup_part(lower_word), each an FTS5 string (fts5_string). Nothing
// when that part is shorter than TRIGRAM_LENGTH; such a part is looked up by
// the trigrams that begin with it instead (link_suggestions.cpp).
std::optional<std::string> label_index_term(std::u32string_view lower_word);

}  // namespace moorlet
