// The words of a search marked in a page's stored text: the snippet under a
// search result and the marked text of a cached copy.
//
// Matches are found as the full-text index finds them: the text and the
// search's words are cut by the index's own tokenizer (unicode61, which
// folds case and diacritics), a word matches a whole token (the last word
// typed, while it is a prefix term, also any token it begins) and a phrase
// its tokens one after another. Where the index of every script does the
// matching (a query or a text that folding or segmentation changes, see
// words_match.h), both are cut into their search form first
// (base/search_text.h), each token then compared by what the tokenizer
// makes of it, so a Japanese word is marked where it stands inside a run. The HTML is then built from the matches'
// byte offsets: every piece of text is escaped with esc, and <mark> tags are
// only ever written around the offsets of a match, so nothing a page holds
// (markup, entities, quotes, or any character a marker might have been
// made of) can open or close a mark or reach the page unescaped.
//
// Thread-safe; each caller brings its own tokenizer (storage/fts_tokens.h).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/search/search_query.h"

namespace moorlet {

class FtsTokenizer;

// The tokenizer of pages_fts, which every function here is given.
inline constexpr std::string_view PAGE_TOKENIZER = "unicode61";

// Tokens of text a snippet shows at most, and how many of them it keeps
// ahead of the first match it is built around.
inline constexpr size_t SNIPPET_TOKENS = 32;
inline constexpr size_t SNIPPET_LEAD = 6;

// How much of a text is searched for a snippet. A saved page may hold
// megabytes of text; the snippet of one whose first matches lie deeper than
// this shows its opening words instead.
inline constexpr size_t SNIPPET_TEXT_BYTES = 256 * 1024;

// One word or phrase a result holds: its tokens as the index holds them;
// `prefix` when the last token also matches the tokens it begins.
struct SearchTerm {
  std::vector<std::string> tokens;
  bool prefix = false;
  bool search_form = false;  // cut from the search form: so must the text be
};

// The terms of `query` that results must hold: its plain words as the
// sanitiser keeps them (prefix rule included) and its phrases. Words that
// cut into no token are left out.
std::vector<SearchTerm> search_terms(const SearchQuery& query, const FtsTokenizer& tokenizer);

// A byte range of a text that is marked.
struct Mark {
  size_t begin = 0;
  size_t end = 0;
};

// The ranges of `text` where `terms` match, in order, touching or
// overlapping ones merged.
std::vector<Mark> find_marks(std::string_view text, const std::vector<SearchTerm>& terms,
                             const FtsTokenizer& tokenizer);

// text[begin, end) as HTML: escaped with esc, the parts inside `marks` in
// <mark>...</mark> (a mark that runs past either end is cut there).
std::string marked_html(std::string_view text, size_t begin, size_t end, std::span<const Mark> marks);

// The snippet of `text` for `terms`, as HTML: the stretch of at most
// SNIPPET_TOKENS tokens holding the most different terms (then the most
// matches; the earliest of equals), starting up to SNIPPET_LEAD tokens
// before its first match, with the matches marked and "…" where text is left
// out before or after. Without matches (or terms), the opening of the text.
// "" for a text without tokens.
std::string snippet_html(std::string_view text, const std::vector<SearchTerm>& terms, const FtsTokenizer& tokenizer);

// snippet_html, and where in `text` its first marked word stands (its
// beginning when none is), as a byte offset, for a caller that says where
// that is (a PDF's page).
struct Snippet {
  std::string html;
  size_t at = 0;
};
Snippet make_snippet(std::string_view text, const std::vector<SearchTerm>& terms, const FtsTokenizer& tokenizer);

}  // namespace moorlet
