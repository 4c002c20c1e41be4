// The sentence-embedding model: turns texts (page chunks or search queries)
// into unit-length vectors of DIMS floats.
//
// One model is loaded per process, lazily, from MODEL_DIR (fetched from the
// Hub on first need) and kept until the process ends. get_session() creates
// it under a lock with a second check inside, so concurrent first callers
// wait for one load and share its result; a failed load leaves nothing behind
// and the next call tries again from the start.
//
// Thread-safety: every function may be called from any thread. The loaded
// model is immutable and runs for several threads at once.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/embedding_matrix.h"
#include "semantic/onnx_model.h"
#include "semantic/tokenizer.h"

namespace moorlet {

// Put before every query text; the model was trained to embed a question
// this way and a passage without it.
inline constexpr std::string_view QUERY_PREFIX =
    "Represent this sentence for searching relevant passages: ";

// Texts per model run. Each batch is padded only to its own longest text.
inline constexpr std::size_t EMBEDDING_BATCH = 32;

// A norm below this counts as this when normalising, so an all-zero output
// row stays all zeros instead of becoming NaN.
inline constexpr float NORM_FLOOR = 1e-12f;

// A model and its tokenizer, loaded together.
class EmbeddingModel {
 public:
  // Loads model.onnx and tokenizer.json from `dir` (which must hold them):
  // truncation at MAX_TOKENS, padding with id 0 to each batch's longest text.
  // Throws Ort::Exception or InvalidValue when either file cannot be used.
  explicit EmbeddingModel(const std::filesystem::path& dir);

  // Embeds `texts` (QUERY_PREFIX put before each when `is_query`) in batches
  // of EMBEDDING_BATCH, keeping each text's first-token output vector, and
  // normalises every row to unit length. The result is 32-bit. Throws
  // InvalidValue when the model's output is not batch x tokens x DIMS, or
  // Ort::Exception when a run fails.
  EmbeddingMatrix embed(std::span<const std::string> texts, bool is_query = false) const;

  // The steps of embed() for one batch, public so that a benchmark can time
  // them apart: tokenize, run, and copy out the first-token vectors.
  BatchEncoding encode(std::span<const std::string> texts) const;
  OnnxModel::Output run(const BatchEncoding& batch) const;
  // Appends one row per text of `batch` to `out` (32-bit).
  void keep_first_tokens(const BatchEncoding& batch, const OnnxModel::Output& output,
                         EmbeddingMatrix& out) const;

  const Tokenizer& tokenizer() const { return tokenizer_; }

 private:
  OnnxModel session_;
  Tokenizer tokenizer_;
};

// Divides every row of a 32-bit matrix by its Euclidean norm (at least
// NORM_FLOOR).
void normalize_rows(EmbeddingMatrix& matrix);

// The process-wide model, loading it on the first call: ensure_model() on
// model_dir(), then the files. Throws whatever fetching or loading threw.
const EmbeddingModel& get_session();

// Embeds `texts` with the process-wide model and passes the result through
// apply_half_precision_setting(). An empty list gives a 0-row matrix without
// loading anything.
EmbeddingMatrix embed(std::span<const std::string> texts, bool is_query = false);

// Drops the process-wide model so that the next get_session() loads again.
// For tests that swap model files. REQUIRES: no other thread is using the
// model (the old one is kept alive, never freed, to stay safe regardless).
void forget_loaded_model();

}  // namespace moorlet
