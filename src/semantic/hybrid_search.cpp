// Hybrid ranking (see hybrid_search.h).

#include "semantic/hybrid_search.h"

#include <algorithm>
#include <unordered_map>

#include "base/utf8.h"
#include "semantic/reranker.h"
#include "semantic/semantic_search.h"
#include "storage/database.h"

namespace moorlet {

namespace {

struct PageRow {
  std::string title;
  std::string body;
};

// The ids travel as one JSON array in a single bound parameter, so the SQL text stays the same for
// any number of ids. Rows come back in no promised order, hence the map; an id without a page is
// simply absent from it.
std::unordered_map<std::int64_t, PageRow> read_pages(Connection& db,
                                                    std::span<const std::int64_t> ids) {
  Statement query = db.prepare(
      "SELECT id, title, body FROM pages WHERE id IN (SELECT value FROM json_each(?))");
  query.bind(1, json_id_array(ids));
  std::unordered_map<std::int64_t, PageRow> rows;
  while (query.step()) rows[query.integer(0)] = PageRow{query.text(1), query.text(2)};
  return rows;
}

// Reorders the head of the fused list with the cross-encoder and appends the
// tail (see hybrid_search.h).
std::vector<std::int64_t> rerank_fused(std::string_view query_text,
                                       const std::vector<std::int64_t>& fused,
                                       const std::unordered_map<std::int64_t, std::string>& best,
                                       Connection* db) {
  const std::size_t head_size = std::min(fused.size(), RERANK_HEAD);
  const std::span<const std::int64_t> head(fused.data(), head_size);
  std::unordered_map<std::int64_t, PageRow> rows;
  if (db) {
    rows = read_pages(*db, head);
  } else {
    // Held only inside this block, so the connection is not kept while the cross-encoder runs.
    PooledConnection own = get_db();
    rows = read_pages(*own, head);
  }

  std::vector<std::int64_t> surviving;
  std::vector<std::string> documents;
  for (std::int64_t id : head) {
    auto row = rows.find(id);
    if (row == rows.end()) continue;
    auto chunk = best.find(id);
    // The view points into `best` or `rows`, which both outlive the loop. A page without a
    // semantic chunk, or with an empty one, is previewed by its body.
    const std::string_view preview =
        chunk != best.end() && !chunk->second.empty() ? chunk->second : row->second.body;
    // Both lists grow together, so position i names the same page in each; the indexes that
    // rerank() returns depend on this.
    surviving.push_back(id);
    documents.push_back(row->second.title + ". " + std::string(first_chars(preview, PREVIEW_CHARS)));
  }
  if (documents.empty()) return {};

  std::vector<std::int64_t> result;
  try {
    for (const auto& [index, score] : rerank(query_text, documents, RERANK_HEAD)) {
      result.push_back(surviving[index]);
    }
  } catch (const std::exception&) {
    // A cross-encoder that cannot be loaded or run costs the reordering
    // only; the search still answers, in fused order.
    result = surviving;
  }
  // The tail starts at a fixed place in `fused`, so ids dropped from the head are not made up for
  // from beyond RERANK_LIMIT.
  for (std::size_t i = RERANK_HEAD; i < std::min(fused.size(), RERANK_LIMIT); ++i) {
    if (std::find(result.begin(), result.end(), fused[i]) == result.end()) {
      result.push_back(fused[i]);
    }
  }
  if (result.size() > RERANK_LIMIT) result.resize(RERANK_LIMIT);
  return result;
}

}  // namespace

std::vector<std::int64_t> fuse_rankings(std::span<const std::int64_t> keyword_ids,
                                        std::span<const std::int64_t> semantic_ids) {
  if (keyword_ids.empty()) return {semantic_ids.begin(), semantic_ids.end()};
  std::vector<std::pair<std::int64_t, double>> scores;  // in insertion order
  // Maps an id to its index in `scores`, which stays valid while that vector grows.
  std::unordered_map<std::int64_t, std::size_t> position;
  const auto add = [&](std::span<const std::int64_t> ranking) {
    for (std::size_t r = 0; r < ranking.size(); ++r) {
      // Ranks count from 1 and only positions matter, so the two searches' own scores need not be
      // comparable. With K for FUSION_K, keyword ids 7, 8 and semantic ids 9, 7 give page 7
      // 1/(K+1) + 1/(K+2), page 9 1/(K+1) and page 8 1/(K+2): the order is 7, 9, 8.
      const double term = 1.0 / (FUSION_K + static_cast<double>(r + 1));
      auto [at, inserted] = position.emplace(ranking[r], scores.size());
      if (inserted) {
        scores.emplace_back(ranking[r], term);
      } else {
        scores[at->second].second += term;
      }
    }
  };
  add(keyword_ids);
  add(semantic_ids);
  // Stability settles ties by insertion order: of two pages each ranked first in one list only,
  // the keyword one leads.
  std::stable_sort(scores.begin(), scores.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::int64_t> fused;
  fused.reserve(scores.size());
  for (const auto& entry : scores) fused.push_back(entry.first);
  return fused;
}

std::vector<RankedPage> hybrid_search(std::string_view query_text,
                                      std::span<const std::int64_t> bm25_ranked_ids,
                                      std::size_t limit, Connection* db, bool use_reranker) {
  const std::vector<SemanticHit> semantic = semantic_search(query_text, SEMANTIC_DEPTH, db);
  std::unordered_map<std::int64_t, std::string> best;
  std::vector<std::int64_t> semantic_ids;
  for (const SemanticHit& hit : semantic) {
    // emplace() keeps the first chunk text seen for a page if its id comes up again.
    best.emplace(hit.page_id, hit.chunk_text);
    semantic_ids.push_back(hit.page_id);
  }

  std::vector<std::int64_t> fused = fuse_rankings(bm25_ranked_ids, semantic_ids);
  if (fused.empty()) return {};
  if (use_reranker) {
    // `limit` is not applied on this path; RERANK_LIMIT bounds the result instead.
    fused = rerank_fused(query_text, fused, best, db);
  } else if (fused.size() > limit) {
    fused.resize(limit);
  }

  std::vector<RankedPage> out;
  out.reserve(fused.size());
  for (std::int64_t id : fused) {
    auto chunk = best.find(id);
    // A page found by keywords alone has no matching chunk and carries an empty text.
    out.push_back({id, chunk != best.end() ? chunk->second : std::string()});
  }
  return out;
}

}  // namespace moorlet
