// Trusted-site suggestions: links found on saved pages whose label holds one
// of the words of a search, offered beside the search results.
//
// The rule: walk all stored links (joined to the page they were found on) in
// link id order; skip a link whose stored URL is excluded or already taken;
// take it when any word of the lower-cased query is a substring of its
// lower-cased label (Python's str.lower, lower_for_search in base/text.h);
// stop when SUGGESTION_LIMIT links are taken.
//
// Walking every link on each search is too slow for a large index, so the
// walk is restricted to the links that the label trigram index
// (links_label_trigrams) finds for the words; those rows come in link id
// order and are checked with the exact rule, so the result is the same.
// (This holds for labels as the HTML parser gives them: well-formed UTF-8
// without NUL. SQLite stops reading a label at NUL and reads stray UTF-8
// bytes its own way, so in such a label a word after the fault could be
// missed.) A word is looked up by the longest part of it the index can look
// up (label_terms.h): a part of three or more characters by its trigrams, a
// shorter one by every trigram of the index that begins with it.
//
// A one- or two-character part may begin thousands of trigrams when it is
// common, and then listing them costs more than reading the first few links,
// which hold enough matches anyway. So when a word is that short, the first
// SHORT_WORD_PRESCAN links are read directly, and the index only takes over
// after them. Only a word none of whose characters can be looked up (such as
// a lone U+FFFD) makes the walk read every link, still stopping at the limit.
//
// Thread-safe; works on the caller's connection and writes nothing.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace moorlet {

class Connection;

// The most suggestions shown for one search.
inline constexpr size_t SUGGESTION_LIMIT = 20;

// Links read in id order before the index is asked about a word of one or
// two characters. A part that common is found in these unless it is in
// fewer than one label of fifty.
inline constexpr int64_t SHORT_WORD_PRESCAN = 1000;

struct LinkSuggestion {
  std::string url;           // as stored, not cleaned
  std::string label;         // "" when the link has none
  std::string source_title;  // title of the page the link was found on
};

// The suggestions for `query` (the query text as typed, trimmed), in link id
// order, leaving out links whose stored URL is in `excluded_urls`, at most
// `limit` of them. Database errors pass to the caller.
std::vector<LinkSuggestion> find_link_suggestions(std::string_view query,
                                                  const std::unordered_set<std::string>& excluded_urls,
                                                  Connection& db, size_t limit = SUGGESTION_LIMIT);

}  // namespace moorlet
