// The search box's query for the index of every script (storage/
// search_words.h): the same words, phrases and exclusions as search_query.h
// reads them, each in its search form (base/search_text.h), matched against
// pages_words or remote_pages_words instead of the default indexes.
//
// Which index a search uses:
// - text of a script written without spaces (Han, kana, Hangul, Thai, ...)
//   is matched in the side index alone, since only it cuts such runs into
//   words; every page holding such text has an entry there;
// - any other text is matched in the default index exactly as before, and
//   the side index adds the pages only folding finds ("strassenbahn" for
//   "Straßenbahn", "abc" for "ＡＢＣ") after those.
// Until the side index is complete (its first build), every search matches
// as before.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/search_text.h"
#include "web/search/fts_query.h"
#include "web/search/search_query.h"

namespace moorlet {

// The most tokens one word or phrase of a query is matched by: a longer one
// (5,000 Han characters pasted into the box) is matched by its first
// tokens, which keeps every query's cost bounded.
inline constexpr std::size_t MAX_QUERY_TOKENS = 64;

// The FTS5 queries of a search, for one index.
struct FullTextMatch {
  bool words_index = false;               // pages_words / remote_pages_words
  std::optional<std::string> ranking;     // ranking_match
  std::optional<std::string> required;    // required_match
  std::optional<std::string> excluded;    // excluded_match
  std::optional<std::string> phrases;     // required_match of the phrases alone
};

// The words the sanitiser keeps (kept_words: not empty once stripped of
// query syntax, no stopword), with its prefix rule, but as typed: their
// search form holds no syntax anyway, and a hyphen or apostrophe inside a
// word ("CD-ROM에서") separates its tokens there as it does in the page.
std::vector<WordTerm> search_form_words(const SearchQuery& query);

// True when `token`, of a search form cut into two-character pieces, is one
// Han, kana or Hangul character: it begins pieces in a page, so a query
// matches it as a prefix. Never for a search form cut into characters, where
// each character is a token of its own on both sides.
bool ends_with_lone_piece(std::string_view token, CjkCut cut = SEARCH_CUT);

// The queries for the default indexes, as search_query.h makes them.
FullTextMatch plain_match(const SearchQuery& query);

// The queries for the side index. Each kept word (search_form_words)
// becomes the quoted phrase of its search form's tokens; it matches as a
// prefix when it is the last word typed (or, cut into pieces, ends in a lone
// character: ends_with_lone_piece). When several words were typed, the
// phrase of them side by side is OR-ed into the ranking: it holds every
// word, so it finds no other pages, and weighs more those that have it.
FullTextMatch words_match(const SearchQuery& query);

// True when the query holds text of a script written without spaces, which
// only the side index matches.
bool needs_words_index(const SearchQuery& query);

// True when folding changes what the default index would be asked: the
// search form of some word differs from its default tokens (so the folded
// words may find pages of the default index that the typed ones miss).
bool folding_changes(const SearchQuery& query);

// The query with every word, phrase and exclusion replaced by its folded
// search form (for the default index, when folding_changes).
SearchQuery folded_query(const SearchQuery& query);

}  // namespace moorlet
