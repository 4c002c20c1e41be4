// The embedding blob: how one vector is stored in a chunk row. Exactly
// EMBEDDING_BLOB_BYTES bytes: the DIMS components in order, each an IEEE-754
// 32-bit float in little-endian byte order, nothing before or after. The
// format is the same on every machine, whatever its own byte order.
//
// Thread-safety: pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "semantic/embedding_matrix.h"

namespace moorlet {

inline constexpr std::size_t EMBEDDING_BLOB_BYTES = DIMS * 4;

// REQUIRES: vector.size() == DIMS.
std::string encode_embedding(std::span<const float> vector);

// Reads a blob into `out` (DIMS floats). Throws InvalidValue when the blob is
// not EMBEDDING_BLOB_BYTES long.
void decode_embedding(std::string_view blob, std::span<float> out);

}  // namespace moorlet
