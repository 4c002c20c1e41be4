// The search page's step into the semantic engine (see search_integration.h).

#include "semantic/search_integration.h"

#include "semantic/hybrid_search.h"
#include "storage/settings.h"

namespace moorlet {

namespace {

// The search page always asks hybrid ranking for this many pages; it pages
// through them itself.
constexpr std::size_t SEARCH_LIMIT = 100;

}  // namespace

std::vector<std::int64_t> semantic_fused_list(std::string_view query_text,
                                              const std::vector<std::int64_t>& keyword_ids,
                                              Connection& db) {
  if (!semantic_search_enabled()) return keyword_ids;
  try {
    const bool use_reranker = get_setting("use_reranker", "1") == "1";
    std::vector<std::int64_t> fused;
    for (const RankedPage& page : hybrid_search(query_text, keyword_ids, SEARCH_LIMIT, &db,
                                                use_reranker)) {
      fused.push_back(page.page_id);
    }
    return fused;
  } catch (const std::exception&) {
    // Semantic search is an extra: without it the user still gets the
    // keyword results, with no message.
    return keyword_ids;
  }
}

}  // namespace moorlet
