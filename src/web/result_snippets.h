// What a search result shows of the page's stored text: for a page the
// keyword ranking found, a snippet of the text around the matched words
// with those words marked; for a page only the semantic path found, the
// opening words of its best-matching chunk.
//
// Thread-safe; works on the caller's connection and writes nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace moorlet {

class Connection;

// Tokens of text a snippet holds at most (FTS5 allows up to 64).
inline constexpr int SNIPPET_TOKENS = 32;

// Words shown from a chunk the semantic path found.
inline constexpr size_t OPENING_WORDS = 32;

// The snippet HTML (marked_html) of the stored text of each of `ids` that
// the FTS5 query `match` finds, by page id: the part of the text with the
// most matched words, "…" where text is left out. A page whose text holds
// none of the words gets its opening words, one with no text gets none.
// Pages `match` does not find are absent. A query the engine refuses gives
// no snippets; other database errors propagate.
std::unordered_map<int64_t, std::string> keyword_snippets(const std::string& match, std::span<const int64_t> ids,
                                                          Connection& db);

// The first OPENING_WORDS words of `chunk`, without the "{title}: " every
// chunk of a titled page begins with, escaped, with "…" when words are left
// out.
std::string opening_words(std::string_view chunk, std::string_view title);

}  // namespace moorlet
