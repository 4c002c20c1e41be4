// Hybrid ranking: merges the keyword (BM25) ranking of the search page with
// the semantic ranking by reciprocal-rank fusion and, when asked, reorders
// the best fused pages with the cross-encoder.
//
// Thread-safety: holds no lock of its own; runs on the HTTP thread or a mesh
// request thread, each with its own connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moorlet {

class Connection;

inline constexpr double FUSION_K = 60.0;         // k of reciprocal-rank fusion
inline constexpr std::size_t SEMANTIC_DEPTH = 100;  // semantic pages fused, whatever the limit
inline constexpr std::size_t RERANK_HEAD = 20;   // fused pages the cross-encoder reorders
inline constexpr std::size_t RERANK_LIMIT = 30;  // most pages returned when reranking
inline constexpr std::size_t PREVIEW_CHARS = 200;  // characters of chunk or body per document

struct RankedPage {
  std::int64_t page_id = 0;
  std::string chunk_text;  // the page's best chunk, empty for a keyword-only page
};

// Reciprocal-rank fusion of two rankings (page ids, best first): each page
// scores the sum of 1 / (60 + rank) over the lists it is in (ranks from 1).
// Pages are sorted by score, highest first; equal scores keep the order in
// which pages were first met, keyword list first. With an empty keyword list
// the result is the semantic list as it is.
std::vector<std::int64_t> fuse_rankings(std::span<const std::int64_t> keyword_ids,
                                        std::span<const std::int64_t> semantic_ids);

// Fuses `bm25_ranked_ids` with the semantic ranking of `query_text` (100
// pages deep) and returns the first `limit` pages. With `use_reranker` the
// caller's limit plays no part: the first 20 fused pages that still exist are
// reordered by the cross-encoder (kept in fused order when it is missing or
// fails), then fused pages 21 to 30 follow unchecked; at most 30 in all, and
// none at all when every one of the first 20 is gone. Uses `db` when given,
// else a pooled connection. Errors of the semantic search or of reading the
// pages propagate.
std::vector<RankedPage> hybrid_search(std::string_view query_text,
                                      std::span<const std::int64_t> bm25_ranked_ids,
                                      std::size_t limit = 10, Connection* db = nullptr,
                                      bool use_reranker = false);

}  // namespace moorlet
