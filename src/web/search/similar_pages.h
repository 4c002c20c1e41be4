// The saved pages like a given one, listed on its cached copy: nearest in
// meaning by the page's own embeddings when semantic search is on (and the
// page has them), otherwise the pages that best match a full-text query made
// of the page's most distinctive words.
//
// Thread-safe; works on the caller's connection and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

class Connection;

inline constexpr std::size_t SIMILAR_LIMIT = 10;  // most similar pages listed

// Words of the page that make up the full-text query, and how many of its
// most frequent words are weighed for it. A word's weight is how often the
// page uses it (a title word counts TITLE_WEIGHT times) times how rare it
// is among all pages (the logarithm of pages over pages holding it). A word
// no other page holds cannot lead anywhere, and one held by COMMON_SHARE of
// the pages or more (at least SMALLEST_COUNT_CAP pages) says little about
// any of them; both are left out. Counting stops at that share, so a common
// word costs no more to weigh than a rare one, and the query made of the
// chosen words reads only short lists of pages.
inline constexpr std::size_t DISTINCTIVE_WORDS = 8;
inline constexpr std::size_t WEIGHED_WORDS = 64;
inline constexpr double TITLE_WEIGHT = 3.0;
inline constexpr double COMMON_SHARE = 0.02;
inline constexpr int64_t SMALLEST_COUNT_CAP = 100;
// How much of a long text is read for its words: the opening says what a
// page is about, and tokenizing all of a very long page would cost more
// than it adds.
inline constexpr std::size_t READ_TEXT_BYTES = 64 * 1024;

struct SimilarPage {
  int64_t id = 0;
  std::string url;
  std::string title;
};

// The page's most distinctive words as the full-text index holds them
// (lower case, without diacritics), most distinctive first, at most
// DISTINCTIVE_WORDS. Words of fewer than three characters, numbers and
// stopwords are never chosen. A page whose text folding or segmentation
// changes (Japanese, say) is weighed by the tokens of its search form in the
// index of every script, once that is complete; there its two-character
// pieces of Han, kana and Hangul count as words.
std::vector<std::string> distinctive_words(std::string_view title, std::string_view body, Connection& db);

// Up to SIMILAR_LIMIT saved pages like page `page_id` (whose stored title
// and body are given), best first, never the page itself.
std::vector<SimilarPage> find_similar_pages(int64_t page_id, std::string_view title, std::string_view body,
                                            Connection& db);

}  // namespace moorlet
