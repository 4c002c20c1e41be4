// The live index: an in-memory HNSW index (hnswlib) over every stored chunk
// vector, answering "which chunks are nearest to this vector".
//
// Vectors get labels 0, 1, 2, ... in the order they are added, and a list
// beside the index maps label i to its chunk id. The index only grows between
// rebuilds: a chunk row that is deleted or replaced leaves a stale vector
// behind, which searches skip when they find no row for it. Nothing is
// written to disk; build_index() (index_build.h) makes it again from the
// table at start-up and after a full reindex.
//
// Space: cosine (vectors are normalised on the way in; distance is
// 1 - cosine similarity), M 16, ef_construction 200, query ef 50.
//
// Thread-safety: all functions may be called from any thread. One lock
// guards the index and its id list together; it is never held while
// embedding, while using the database or while holding another lock, and a
// replacement index is built outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "semantic/embedding_matrix.h"

namespace moorlet {

inline constexpr std::size_t INITIAL_CAPACITY = 1024;  // smallest capacity of a new index
inline constexpr std::size_t HNSW_M = 16;
inline constexpr std::size_t HNSW_EF_CONSTRUCTION = 200;
inline constexpr std::size_t HNSW_EF = 50;

// Adds row i of `vectors` (32-bit) for chunk_ids[i], creating the index
// (capacity INITIAL_CAPACITY) when none exists. When the vectors do not fit,
// the capacity becomes twice the larger of the count needed and the current
// capacity. REQUIRES: vectors.rows == chunk_ids.size(), !vectors.half.
void add_to_index(std::span<const std::int64_t> chunk_ids, const EmbeddingMatrix& vectors);

// Builds a new index from `vectors` (chunk_ids[i] owns row i; capacity at
// least INITIAL_CAPACITY) without the lock, then puts it in place of the live
// one in one step. REQUIRES: vectors.rows == chunk_ids.size(), !vectors.half.
void replace_live_index(std::vector<std::int64_t> chunk_ids, const EmbeddingMatrix& vectors);

// Drops the live index: no index exists afterwards.
void clear_live_index();

// True when an index exists and holds at least one vector.
bool live_index_ready();

struct LiveIndexState {
  bool exists = false;
  std::size_t vectors = 0;   // labels in use (stale ones included)
  std::size_t capacity = 0;  // vectors the index holds before it must resize
};
LiveIndexState live_index_state();

// The `k` chunks nearest to `query` (DIMS floats), nearest first, each with
// its cosine similarity; k is cut to the number of vectors held. Empty when
// no index exists. The chunk ids are read from the list the query ran
// against, before the lock is released.
std::vector<std::pair<std::int64_t, float>> nearest_chunks(std::span<const float> query,
                                                           std::size_t k);

}  // namespace moorlet
