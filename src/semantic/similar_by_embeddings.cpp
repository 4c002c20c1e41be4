// Similar pages by stored embeddings (see similar_by_embeddings.h).

#include "semantic/similar_by_embeddings.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "semantic/embedding_blob.h"
#include "semantic/live_index.h"
#include "semantic/semantic_search.h"
#include "storage/database.h"

namespace moorlet {

std::optional<std::vector<std::int64_t>> similar_pages_by_embeddings(std::int64_t page_id, std::size_t limit,
                                                                     Connection& db) {
  if (!live_index_ready()) return std::nullopt;
  std::vector<std::vector<float>> sources;
  {
    // Ordering by chunk_index makes the limit pick the page's opening chunks. The enclosing block
    // ends this statement before the index is queried.
    Statement chunks = db.prepare("SELECT embedding FROM chunks WHERE page_id = ? ORDER BY chunk_index LIMIT ?");
    chunks.bind(1, page_id).bind(2, static_cast<std::int64_t>(SIMILAR_SOURCE_CHUNKS));
    while (chunks.step()) {
      std::vector<float> vector(DIMS);
      decode_embedding(chunks.blob(0), vector);
      sources.push_back(std::move(vector));
    }
  }
  // No value tells the caller that there was nothing to compare with, unlike the empty list
  // returned further down when the comparison found no neighbours.
  if (sources.empty()) return std::nullopt;

  // The page's own chunks are nearest to themselves; ask for enough beyond
  // them that `limit` other pages can still come back.
  const std::size_t k = CANDIDATE_FACTOR * limit + sources.size();
  std::vector<std::pair<std::int64_t, float>> candidates;  // chunk id, best similarity, in the order met
  // Maps a chunk id to its index in `candidates`; an index stays valid when the vector grows,
  // where a pointer might not.
  std::unordered_map<std::int64_t, std::size_t> position;
  // Each source chunk asks for the full k: with limit 10 and 4 source chunks, that is 3 * 10 + 4 =
  // 34 neighbours per query.
  for (const std::vector<float>& source : sources) {
    for (const auto& [chunk_id, similarity] : nearest_chunks(source, k)) {
      auto [at, inserted] = position.emplace(chunk_id, candidates.size());
      if (inserted) {
        candidates.emplace_back(chunk_id, similarity);
      } else {
        // A chunk near several source chunks keeps one entry, at its first place, with its best
        // value: 0.6 and then 0.8 leaves 0.8.
        candidates[at->second].second = std::max(candidates[at->second].second, similarity);
      }
    }
  }
  if (candidates.empty()) return std::vector<std::int64_t>{};

  std::vector<std::int64_t> chunk_ids;
  chunk_ids.reserve(candidates.size());
  for (const auto& candidate : candidates) chunk_ids.push_back(candidate.first);
  std::unordered_map<std::int64_t, std::int64_t> page_of;  // chunk id -> saved page
  // The order of these rows does not matter: they only fill a lookup table, and the loop below
  // follows `candidates`.
  Statement rows = db.prepare(
      "SELECT id, page_id FROM chunks WHERE id IN (SELECT value FROM json_each(?)) AND page_id IS NOT NULL");
  rows.bind(1, json_id_array(chunk_ids));
  while (rows.step()) page_of.emplace(rows.integer(0), rows.integer(1));

  std::vector<std::pair<std::int64_t, float>> pages;  // page id, best similarity, in the order met
  std::unordered_map<std::int64_t, std::size_t> page_position;
  for (const auto& [chunk_id, similarity] : candidates) {
    auto page = page_of.find(chunk_id);
    if (page == page_of.end() || page->second == page_id) continue;  // stale, remote, or this page
    auto [at, inserted] = page_position.emplace(page->second, pages.size());
    if (inserted) {
      pages.emplace_back(page->second, similarity);
    } else {
      // Candidates are joined source by source, not sorted overall, so a later chunk can beat the
      // page's first one: 0.7 from one source, then 0.9 from the next, scores the page 0.9.
      pages[at->second].second = std::max(pages[at->second].second, similarity);
    }
  }
  // Sorting has to wait until every candidate has been merged, since a page's score can rise up to
  // the last one. Stability keeps equal pages in the order met.
  std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::int64_t> ids;
  // The limit is applied only after sorting, so it drops the weakest pages.
  for (std::size_t i = 0; i < pages.size() && i < limit; ++i) ids.push_back(pages[i].first);
  return ids;
}

}  // namespace moorlet
