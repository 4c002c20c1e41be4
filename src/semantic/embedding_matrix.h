// An embedding matrix: one row of DIMS components per embedded text, row i
// belonging to text i, held either as 32-bit floats or as IEEE half-precision
// values (when the user asked for compressed embeddings).
//
// Thread-safety: a plain value; share it read-only or copy it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace moorlet {

// Width of every embedding.
inline constexpr std::size_t DIMS = 384;

struct EmbeddingMatrix {
  std::size_t rows = 0;
  bool half = false;            // which of the two buffers holds the values
  std::vector<float> f32;       // rows * DIMS values when !half
  std::vector<std::uint16_t> f16;  // rows * DIMS half-precision bit patterns when half

  // Row i of a 32-bit matrix. REQUIRES: !half && i < rows.
  std::span<const float> row(std::size_t i) const { return {f32.data() + i * DIMS, DIMS}; }
  std::span<float> row(std::size_t i) { return {f32.data() + i * DIMS, DIMS}; }
};

// A 32-bit matrix of `rows` zero rows.
inline EmbeddingMatrix zero_matrix(std::size_t rows) {
  EmbeddingMatrix m;
  m.rows = rows;
  m.f32.assign(rows * DIMS, 0.0f);
  return m;
}

}  // namespace moorlet
