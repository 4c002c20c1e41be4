// Pages similar in meaning to a saved page, found from the page's own stored
// chunk vectors: no text is embedded, so the model need not be loaded, only
// the live index be there.
//
// Thread-safety: may run on any thread with its own connection; takes the
// live index's lock only inside nearest_chunks().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace moorlet {

class Connection;

// The first chunks of a page whose neighbours are looked up: a page's
// opening chunks say what it is about, and each costs one index query.
inline constexpr std::size_t SIMILAR_SOURCE_CHUNKS = 16;

// The saved pages nearest to page `page_id`, best first, at most `limit`,
// never the page itself. For each of the page's first SIMILAR_SOURCE_CHUNKS
// chunks the live index gives its nearest chunks; a page scores the best
// cosine similarity any of its chunks reaches, and pages with equal scores
// keep the order in which they were first met. Stale vectors and remote
// pages' chunks are skipped. Nothing (not an empty list) when no live index
// exists or the page has no chunks: then there is nothing to measure by.
// Database errors and unreadable embedding blobs propagate.
std::optional<std::vector<std::int64_t>> similar_pages_by_embeddings(std::int64_t page_id, std::size_t limit,
                                                                     Connection& db);

}  // namespace moorlet
