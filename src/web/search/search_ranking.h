// The searches behind the search page, with the search box's operators
// (search_query.h) applied: the keyword ranking of saved pages, the check of
// pages another ranking found (the semantic path), and friends' entries.
//
// Filters that SQL can decide (tags, words that must or must not be there)
// are part of the statements; a site is narrowed down in SQL by the words of
// its host in the address and decided exactly on each row here, so a
// statement with a site filter has no LIMIT and the rows are read until
// enough have passed.
//
// Which full-text index answers (the default ones, or beside them the index
// of every script) is decided per query as words_match.h says.
//
// Thread-safe; each function works on the caller's connection and writes
// nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "web/search/search_query.h"

namespace moorlet {

class Connection;

inline constexpr int64_t KEYWORD_LIMIT = 100;      // most pages the keyword ranking returns
inline constexpr int64_t SUBSCRIPTION_LIMIT = 50;  // most friends' entries, all friends together

// Page ids for `query`, at most KEYWORD_LIMIT: ranked by BM25 over title,
// body, URL and note (weights 10, 1, 5, 3) when words or phrases were typed,
// newest first when only filters were; only pages that pass every operator.
// A query the full-text engine refuses, like any database failure here,
// finds nothing.
std::vector<int64_t> keyword_ranking(const SearchQuery& query, Connection& db);

// Those of `ids` that pass the query's operators (sites, tags, phrases,
// exclusions; plain words are not required), in the order given. `ids`
// itself when there are no operators. Database errors propagate.
std::vector<int64_t> passing_operators(std::span<const int64_t> ids, const SearchQuery& query, Connection& db);

// A friend's entry that matches a query.
struct RemoteMatchRow {
  std::string url, title, note;
  std::string source;  // the subscription's name
};

// Friends' entries for `query`, at most SUBSCRIPTION_LIMIT: ranked by BM25
// with equal column weights, or newest first for a query of filters only;
// only entries that pass every operator (a friend's tags are those the entry
// was shared with). A failure finds nothing.
std::vector<RemoteMatchRow> subscription_ranking(const SearchQuery& query, Connection& db);

}  // namespace moorlet
