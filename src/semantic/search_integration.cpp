// The search page's step into the semantic engine (see search_integration.h).

#include "semantic/search_integration.h"

#include "storage/settings.h"

namespace moorlet {

namespace {

// The search page always asks hybrid ranking for this many pages; it pages
// through them itself.
constexpr std::size_t SEARCH_LIMIT = 100;

std::vector<RankedPage> keyword_only(const std::vector<std::int64_t>& keyword_ids) {
  std::vector<RankedPage> pages;
  pages.reserve(keyword_ids.size());
  for (std::int64_t id : keyword_ids) pages.push_back({id, {}});
  return pages;
}

}  // namespace

std::vector<RankedPage> semantic_fused_ranking(std::string_view query_text,
                                               const std::vector<std::int64_t>& keyword_ids, Connection& db) {
  if (!semantic_search_enabled(db)) return keyword_only(keyword_ids);
  try {
    const bool use_reranker = read_setting(db, "use_reranker", "1") == "1";
    return hybrid_search(query_text, keyword_ids, SEARCH_LIMIT, &db, use_reranker);
  } catch (const std::exception&) {
    // Semantic search is an extra: without it the user still gets the
    // keyword results, with no message.
    return keyword_only(keyword_ids);
  }
}

std::vector<std::int64_t> semantic_fused_list(std::string_view query_text,
                                              const std::vector<std::int64_t>& keyword_ids,
                                              Connection& db) {
  std::vector<std::int64_t> fused;
  for (const RankedPage& page : semantic_fused_ranking(query_text, keyword_ids, db)) fused.push_back(page.page_id);
  return fused;
}

}  // namespace moorlet
