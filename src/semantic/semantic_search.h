// Semantic search: the saved pages whose chunks are nearest in meaning to a
// query, one entry per page with its best chunk.
//
// Thread-safety: may run on any thread, with its own connection. The query
// is embedded outside the live index's lock; the chunk rows are read after
// it is released.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

class Connection;

// The live index is asked for this many nearest chunks per wanted page, as
// several chunks of one page, stale vectors and remote pages' chunks take
// candidate places.
inline constexpr std::size_t CANDIDATE_FACTOR = 3;

struct SemanticHit {
  std::int64_t page_id = 0;
  double score = 0.0;      // cosine similarity of the query and the best chunk
  std::string chunk_text;  // that chunk's text
};

// At most `limit` saved pages, best first; pages with equal scores keep the
// order in which their chunks were met. Chunks whose row is gone (stale
// vectors) and remote pages' chunks are skipped, so fewer than `limit` pages
// may come back although more have chunks. Empty, without loading the model,
// when no live index exists. Uses `db` when given, else a pooled connection.
// Model and database errors propagate.
std::vector<SemanticHit> semantic_search(std::string_view query_text, std::size_t limit = 100,
                                         Connection* db = nullptr);

}  // namespace moorlet
