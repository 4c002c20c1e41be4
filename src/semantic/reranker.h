// The optional cross-encoder that reorders the best fused results: it reads
// the query and a short document together and gives one relevance score.
//
// The user places model.onnx and tokenizer.json in RERANKER_DIR; the system
// never downloads or writes them. While either file is missing nothing is
// loaded and nothing remembered, so files placed later are picked up by the
// next call without a restart. Once loaded, the cross-encoder stays until the
// process ends.
//
// Thread-safety: every function may be called from any thread; loading
// happens once under its own lock (with a second check inside), and the
// loaded model runs for several threads at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/onnx_model.h"
#include "semantic/tokenizer.h"

namespace moorlet {

// A cross-encoder and its tokenizer, loaded together.
class Reranker {
 public:
  // Loads model.onnx and tokenizer.json from `dir`: truncation at MAX_TOKENS
  // per pair, padding with id 0 to each batch's longest pair. Throws
  // Ort::Exception or InvalidValue when either cannot be used.
  explicit Reranker(const std::filesystem::path& dir);

  // One raw score per (query, document) pair, all pairs in one run. Throws
  // InvalidValue when the model does not give exactly one score per pair.
  std::vector<float> score(std::string_view query, const std::vector<std::string>& documents) const;

 private:
  OnnxModel session_;
  Tokenizer tokenizer_;
};

// {data directory}/models/cross-encoder
std::filesystem::path reranker_dir();

// The process-wide cross-encoder, loaded on the first call that finds both
// files; null while either is missing. Throws when the files exist but cannot
// be loaded (nothing is remembered then either).
const Reranker* get_reranker();

// Up to `limit` (document index, score) pairs, best first; equal scores keep
// the lower index first. Without a cross-encoder: (i, 0.0) for the first
// `limit` documents in their own order. Loading and model errors propagate.
std::vector<std::pair<std::size_t, double>> rerank(std::string_view query,
                                                   const std::vector<std::string>& documents,
                                                   std::size_t limit = 10);

// Drops the process-wide cross-encoder so that the next call loads again.
// For tests. REQUIRES: no other thread is using it.
void forget_loaded_reranker();

}  // namespace moorlet
