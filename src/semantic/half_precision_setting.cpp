// The half-precision setting for embeddings (see half_precision_setting.h).

#include "semantic/half_precision_setting.h"

#include <utility>

#include "semantic/half_float.h"
#include "storage/database.h"
#include "storage/settings.h"

namespace moorlet {

namespace {

bool half_precision_wanted() {
  try {
    return get_setting("compress_embeddings", "0") == "1";
  } catch (const DatabaseError&) {
    // A database that cannot be read now must not cost the caller its
    // vectors: they stay 32-bit, which is always a valid answer.
    return false;
  }
}

}  // namespace

EmbeddingMatrix apply_half_precision_setting(EmbeddingMatrix matrix) {
  if (matrix.half || !half_precision_wanted()) return matrix;
  EmbeddingMatrix out;
  out.rows = matrix.rows;
  out.half = true;
  out.f16.reserve(matrix.f32.size());
  for (float v : matrix.f32) out.f16.push_back(float_to_half(v));
  return out;
}

EmbeddingMatrix widen_to_float32(EmbeddingMatrix matrix) {
  if (!matrix.half) return matrix;
  EmbeddingMatrix out;
  out.rows = matrix.rows;
  out.f32.reserve(matrix.f16.size());
  for (std::uint16_t h : matrix.f16) out.f32.push_back(half_to_float(h));
  return out;
}

}  // namespace moorlet
