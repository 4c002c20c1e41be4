// The half-precision setting for embeddings (stored as compress_embeddings).
//
// When the setting is "1", embed() hands out its vectors in half precision.
// Everything that stores or indexes vectors widens them again with
// widen_to_float32(), so stored blobs are always 32-bit: the setting only
// makes the components carry half-precision values.
//
// Thread-safety: no shared state beyond the settings store, which is itself
// thread-safe.
#pragma once

#include "semantic/embedding_matrix.h"

namespace moorlet {

// `matrix` as half precision (each value rounded to the nearest half) when
// the setting compress_embeddings is "1" (default "0"); otherwise, or when
// the setting cannot be read, unchanged.
EmbeddingMatrix apply_half_precision_setting(EmbeddingMatrix matrix);

// A half-precision matrix widened to 32-bit floats; any other unchanged.
EmbeddingMatrix widen_to_float32(EmbeddingMatrix matrix);

}  // namespace moorlet
