// Semantic search over the live index (see semantic_search.h).

#include "semantic/semantic_search.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "semantic/embedding_model.h"
#include "semantic/half_precision_setting.h"
#include "semantic/live_index.h"
#include "storage/database.h"

namespace moorlet {

namespace {

struct ChunkRow {
  std::optional<std::int64_t> page_id;  // none for a remote page's chunk
  std::string text;
};

// The rows of `ids` that still exist, in one query: the ids travel as one
// JSON array, so no limit on statement parameters applies.
std::unordered_map<std::int64_t, ChunkRow> read_chunks(Connection& db,
                                                      const std::vector<std::int64_t>& ids) {
  Statement query = db.prepare(
      "SELECT id, page_id, chunk_text FROM chunks WHERE id IN (SELECT value FROM json_each(?))");
  query.bind(1, json_id_array(ids));
  std::unordered_map<std::int64_t, ChunkRow> rows;
  while (query.step()) {
    ChunkRow row;
    if (!query.is_null(1)) row.page_id = query.integer(1);
    row.text = query.text(2);
    rows.emplace(query.integer(0), std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<SemanticHit> semantic_search(std::string_view query_text, std::size_t limit,
                                         Connection* db) {
  if (!live_index_ready()) return {};
  const std::vector<std::string> texts = {std::string(query_text)};
  const EmbeddingMatrix query = widen_to_float32(embed(texts, /*is_query=*/true));

  const auto candidates = nearest_chunks(query.row(0), CANDIDATE_FACTOR * limit);
  if (candidates.empty()) return {};
  std::vector<std::int64_t> ids;
  ids.reserve(candidates.size());
  for (const auto& candidate : candidates) ids.push_back(candidate.first);

  std::unordered_map<std::int64_t, ChunkRow> rows;
  if (db) {
    rows = read_chunks(*db, ids);
  } else {
    PooledConnection own = get_db();
    rows = read_chunks(*own, ids);
  }

  // Best chunk per page, pages in the order first met.
  std::vector<SemanticHit> pages;
  std::unordered_map<std::int64_t, std::size_t> position;
  for (const auto& [chunk_id, similarity] : candidates) {
    auto row = rows.find(chunk_id);
    if (row == rows.end() || !row->second.page_id) continue;
    const std::int64_t page_id = *row->second.page_id;
    const double score = similarity;
    auto [at, inserted] = position.emplace(page_id, pages.size());
    if (inserted) {
      pages.push_back({page_id, score, row->second.text});
    } else if (score > pages[at->second].score) {
      pages[at->second].score = score;
      pages[at->second].chunk_text = row->second.text;
    }
  }
  std::stable_sort(pages.begin(), pages.end(),
                   [](const SemanticHit& a, const SemanticHit& b) { return a.score > b.score; });
  if (pages.size() > limit) pages.resize(limit);
  return pages;
}

}  // namespace moorlet
