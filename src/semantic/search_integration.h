// Where the search page hands its keyword ranking to the semantic engine.
//
// Thread-safety: may run on any thread with the request's own connection.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "semantic/hybrid_search.h"

namespace moorlet {

class Connection;

// The search page's fused list. When the setting semantic_search (default
// "0") is "1", the keyword list fused with the semantic ranking by
// hybrid_search() (limit 100, on `db`), reranked when the setting
// use_reranker -- read here with default "1" -- is "1". Otherwise, or when
// anything in the semantic path fails (no model, a database error inside),
// the keyword list unchanged; nothing is reported. `query_text` is the
// trimmed query as typed, not the full-text query made of it. An error
// reading semantic_search itself propagates.
std::vector<std::int64_t> semantic_fused_list(std::string_view query_text,
                                              const std::vector<std::int64_t>& keyword_ids,
                                              Connection& db);

// The same list with each page's best chunk from the semantic ranking (empty
// for a page that came from the keyword list alone, and for every page when
// the keyword list is returned unchanged), for showing what the semantic
// path found in a page.
std::vector<RankedPage> semantic_fused_ranking(std::string_view query_text,
                                               const std::vector<std::int64_t>& keyword_ids, Connection& db);

}  // namespace moorlet
