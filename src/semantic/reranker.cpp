// The cross-encoder (see reranker.h). Published the same way as the
// embedding model: written once under the lock, read without it.

#include "semantic/reranker.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numeric>

#include "base/errors.h"
#include "storage/database.h"

namespace moorlet {

namespace {

std::mutex reranker_lock;
std::atomic<const Reranker*> loaded_reranker{nullptr};
// Rerankers dropped by a reload: still alive, as a thread may hold a
// reference to one. Never destroyed, like the loaded one: destroying an ONNX
// Runtime session from the exit handlers now and then waits forever for the
// runtime's worker threads.
using RetiredRerankers = std::vector<std::unique_ptr<Reranker>>;
RetiredRerankers& retired_rerankers = *new RetiredRerankers;

}  // namespace

Reranker::Reranker(const std::filesystem::path& dir)
    : session_(dir / "model.onnx"),
      tokenizer_(Tokenizer::from_file(dir / "tokenizer.json", model_input_options())) {}

std::vector<float> Reranker::score(std::string_view query,
                                   const std::vector<std::string>& documents) const {
  // Returns before the tokenizer and model would be given a batch with no rows.
  if (documents.empty()) return {};
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(documents.size());
  for (const std::string& document : documents) pairs.emplace_back(std::string(query), document);
  const BatchEncoding batch = tokenizer_.encode_pair_batch(pairs);
  const OnnxModel::Output output = session_.run(batch.rows, batch.columns, batch.input_ids,
                                                batch.attention_mask, batch.token_type_ids);
  // Both tests are needed. For 3 pairs, shapes {3} and {3, 1} pass, while {3, 2} fails on its 6
  // values and {1, 3} fails on its first dimension. The size test also keeps the copy below within
  // the output.
  const bool one_per_pair =
      !output.shape.empty() && output.shape[0] == static_cast<std::int64_t>(pairs.size()) &&
      output.size() == pairs.size();
  if (!one_per_pair) {
    throw InvalidValue("The cross-encoder must give one score per pair; it gave " +
                       std::to_string(output.size()) + " values for " +
                       std::to_string(pairs.size()) + " pairs");
  }
  return std::vector<float>(output.data(), output.data() + pairs.size());
}

std::filesystem::path reranker_dir() {
  return std::filesystem::path(data_dir()) / "models" / "cross-encoder";
}

const Reranker* get_reranker() {
  if (const Reranker* reranker = loaded_reranker.load(std::memory_order_acquire)) return reranker;
  std::lock_guard<std::mutex> guard(reranker_lock);
  // Another thread may have finished loading while this one waited for the lock; without this
  // second look the model would be loaded twice.
  if (const Reranker* reranker = loaded_reranker.load(std::memory_order_acquire)) return reranker;
  const std::filesystem::path dir = reranker_dir();
  if (!std::filesystem::exists(dir / "model.onnx") ||
      !std::filesystem::exists(dir / "tokenizer.json")) {
    return nullptr;
  }
  // If the constructor throws, the store below is not reached, so the next call tries again.
  const Reranker* reranker = new Reranker(dir);  // lives until the process ends
  loaded_reranker.store(reranker, std::memory_order_release);
  return reranker;
}

std::vector<std::pair<std::size_t, double>> rerank(std::string_view query,
                                                   const std::vector<std::string>& documents,
                                                   std::size_t limit) {
  std::vector<std::pair<std::size_t, double>> out;
  const Reranker* reranker = get_reranker();
  if (!reranker) {
    for (std::size_t i = 0; i < std::min(limit, documents.size()); ++i) out.emplace_back(i, 0.0);
    return out;
  }
  const std::vector<float> scores = reranker->score(query, documents);
  std::vector<std::size_t> order(documents.size());
  std::iota(order.begin(), order.end(), 0);
  // A NaN score (a broken model) sorts last instead of breaking the order.
  const auto key = [&](std::size_t i) {
    // NaN compares false with everything, which would break the strict weak ordering
    // std::stable_sort requires. Only the sort key is replaced: the returned score is still NaN.
    return std::isnan(scores[i]) ? -std::numeric_limits<float>::infinity() : scores[i];
  };
  // Sorts indices, not scores, so results still point into the caller's documents. Scores {0.25,
  // 0.75, 0.25} with limit 2 give (1, 0.75), then (0, 0.25).
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return key(a) > key(b); });
  for (std::size_t i = 0; i < std::min(limit, order.size()); ++i) {
    out.emplace_back(order[i], static_cast<double>(scores[order[i]]));
  }
  return out;
}

void forget_loaded_reranker() {
  std::lock_guard<std::mutex> guard(reranker_lock);
  // The exchange unpublishes the pointer before ownership moves to the retired list; when nothing
  // was loaded, nothing is added.
  if (const Reranker* reranker = loaded_reranker.exchange(nullptr)) {
    retired_rerankers.emplace_back(const_cast<Reranker*>(reranker));
  }
}

}  // namespace moorlet
