// The embedding model (see embedding_model.h).
//
// The published model is a pointer that is written once under the lock and
// read without it afterwards; an acquire load pairs with the release store,
// so a reader that sees the pointer also sees the fully built model.

#include "semantic/embedding_model.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "base/errors.h"
#include "semantic/half_precision_setting.h"
#include "semantic/model_files.h"

namespace moorlet {

namespace {

std::mutex model_lock;
std::atomic<const EmbeddingModel*> loaded_model{nullptr};
// Models dropped by forget_loaded_model(): still alive, as a thread may hold
// a reference to one. Never destroyed, like the loaded model: destroying an
// ONNX Runtime session from the exit handlers now and then waits forever
// for the runtime's worker threads.
using RetiredModels = std::vector<std::unique_ptr<EmbeddingModel>>;
RetiredModels& retired_models = *new RetiredModels;

}  // namespace

EmbeddingModel::EmbeddingModel(const std::filesystem::path& dir)
    : session_(dir / "model.onnx"),
      tokenizer_(Tokenizer::from_file(dir / "tokenizer.json", model_input_options())) {}

BatchEncoding EmbeddingModel::encode(std::span<const std::string> texts) const {
  return tokenizer_.encode_batch(texts);
}

OnnxModel::Output EmbeddingModel::run(const BatchEncoding& batch) const {
  // Token types are all zero for a single text; the tokenizer's are not used
  // so that a tokenizer with another template cannot change the vectors.
  const std::vector<std::int64_t> types(batch.input_ids.size(), 0);
  return session_.run(batch.rows, batch.columns, batch.input_ids, batch.attention_mask, types);
}

void EmbeddingModel::keep_first_tokens(const BatchEncoding& batch, const OnnxModel::Output& output,
                                       EmbeddingMatrix& out) const {
  const auto& shape = output.shape;
  if (shape.size() != 3 || shape[0] != static_cast<std::int64_t>(batch.rows) || shape[1] < 1 ||
      shape[2] != static_cast<std::int64_t>(DIMS)) {
    std::string got;
    for (std::int64_t d : shape) got += (got.empty() ? "" : " x ") + std::to_string(d);
    throw InvalidValue("The embedding model gave an output of shape " + got + " for " +
                       std::to_string(batch.rows) + " texts; expected texts x tokens x " +
                       std::to_string(DIMS));
  }
  const std::size_t stride = static_cast<std::size_t>(shape[1]) * DIMS;
  const float* data = output.data();
  for (std::size_t i = 0; i < batch.rows; ++i) {
    out.f32.insert(out.f32.end(), data + i * stride, data + i * stride + DIMS);
  }
  out.rows += batch.rows;
}

EmbeddingMatrix EmbeddingModel::embed(std::span<const std::string> texts, bool is_query) const {
  EmbeddingMatrix out;
  out.f32.reserve(texts.size() * DIMS);
  std::vector<std::string> batch_texts;
  for (std::size_t start = 0; start < texts.size(); start += EMBEDDING_BATCH) {
    const std::size_t end = std::min(texts.size(), start + EMBEDDING_BATCH);
    batch_texts.clear();
    for (std::size_t i = start; i < end; ++i) {
      batch_texts.push_back(is_query ? std::string(QUERY_PREFIX) + texts[i] : texts[i]);
    }
    const BatchEncoding batch = encode(batch_texts);
    keep_first_tokens(batch, run(batch), out);
  }
  normalize_rows(out);
  return out;
}

void normalize_rows(EmbeddingMatrix& matrix) {
  for (std::size_t i = 0; i < matrix.rows; ++i) {
    std::span<float> row = matrix.row(i);
    double sum = 0.0;
    for (float v : row) sum += static_cast<double>(v) * v;
    const float norm = std::max(static_cast<float>(std::sqrt(sum)), NORM_FLOOR);
    for (float& v : row) v /= norm;
  }
}

const EmbeddingModel& get_session() {
  if (const EmbeddingModel* model = loaded_model.load(std::memory_order_acquire)) return *model;
  std::lock_guard<std::mutex> guard(model_lock);
  if (const EmbeddingModel* model = loaded_model.load(std::memory_order_acquire)) return *model;
  const std::filesystem::path dir = model_dir();
  ensure_model(dir);
  // Built whole before it is published: a failure leaves nothing behind.
  const EmbeddingModel* model = new EmbeddingModel(dir);  // lives until the process ends
  loaded_model.store(model, std::memory_order_release);
  return *model;
}

EmbeddingMatrix embed(std::span<const std::string> texts, bool is_query) {
  if (texts.empty()) return EmbeddingMatrix{};
  return apply_half_precision_setting(get_session().embed(texts, is_query));
}

void forget_loaded_model() {
  std::lock_guard<std::mutex> guard(model_lock);
  if (const EmbeddingModel* model = loaded_model.exchange(nullptr)) {
    retired_models.emplace_back(const_cast<EmbeddingModel*>(model));
  }
}

}  // namespace moorlet
