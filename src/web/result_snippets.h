// What a search result shows of the page's stored text: for a page the
// keyword ranking found, a snippet of the text around the matched words
// with those words marked (text_marks.h); for a page only the semantic path
// found, the opening words of its best-matching chunk.
//
// Thread-safe; works on the caller's connection and writes nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "web/text_marks.h"

namespace moorlet {

class Connection;

// Words shown from a chunk the semantic path found.
inline constexpr size_t OPENING_WORDS = 32;

// The snippet HTML (snippet_html, cut by `tokenizer`, a PAGE_TOKENIZER) of
// the stored text of each of `ids` for `terms`, by page id; pages that are gone or have no text are absent.
// Database errors propagate.
std::unordered_map<int64_t, std::string> keyword_snippets(const std::vector<SearchTerm>& terms,
                                                          std::span<const int64_t> ids,
                                                          const FtsTokenizer& tokenizer, Connection& db);

// The first OPENING_WORDS words of `chunk`, without the "{title}: " every
// chunk of a titled page begins with, escaped, with "…" when words are left
// out.
std::string opening_words(std::string_view chunk, std::string_view title);

}  // namespace moorlet
