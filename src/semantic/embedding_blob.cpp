// Embedding blobs (see embedding_blob.h).

#include "semantic/embedding_blob.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "base/errors.h"

namespace moorlet {

std::string encode_embedding(std::span<const float> vector) {
  std::string blob(EMBEDDING_BLOB_BYTES, '\0');
  for (std::size_t i = 0; i < DIMS; ++i) {
    // The bit pattern is copied unchanged, so negative zero and NaN payloads survive the round
    // trip.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(vector[i]);
    // Shifting the value, not copying memory, puts the lowest byte first on any machine: 1.0f is
    // 0x3F800000 and is stored as 00 00 80 3F.
    for (int b = 0; b < 4; ++b) blob[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  return blob;
}

void decode_embedding(std::string_view blob, std::span<float> out) {
  if (blob.size() != EMBEDDING_BLOB_BYTES) {
    throw InvalidValue("An embedding blob of " + std::to_string(blob.size()) + " bytes; expected " +
                       std::to_string(EMBEDDING_BLOB_BYTES));
  }
  // Read as unsigned: a plain char may be signed, and a byte of 0x80 or more would then widen with
  // ones in its upper bits and spoil the OR below.
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  for (std::size_t i = 0; i < DIMS; ++i) {
    std::uint32_t bits = 0;
    for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(bytes[i * 4 + b]) << (8 * b);
    out[i] = std::bit_cast<float>(bits);
  }
}

}  // namespace moorlet
