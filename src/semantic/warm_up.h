// The start-up warm-up: loads the embedding model, builds the live index from
// the stored chunks and, when switched on, loads the cross-encoder, so that
// the first search does not wait for them. Prints exactly one line.
//
// Thread-safety: runs once, on its own thread, beside the mesh start-up and
// the HTTP server; what it loads is guarded by the loaders' own locks, so a
// search arriving meanwhile waits for the same model or uses the index as it
// stands.
#pragma once

#include <iosfwd>

namespace moorlet {

// The body of the warm-up thread. When the setting semantic_search (default
// "0") is not "1", prints "Semantic search disabled." Otherwise loads the
// model and builds the index, then, when use_reranker (default "0" here) is
// "1", loads the cross-encoder, and prints "Semantic search ready (with
// reranker)." or "Semantic search ready.". Any failure ends it with
// "Semantic search unavailable: {error}"; nothing is retried (the pieces load
// on first use instead). Never throws.
void preload_embeddings(std::ostream& console);

// Starts preload_embeddings(std::cout) on a detached thread and returns at
// once. Call after init_db().
void start_semantic_warm_up();

}  // namespace moorlet
