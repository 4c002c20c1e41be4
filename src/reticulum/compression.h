// bz2 compression for resource bodies.
//
// Thread-safety: plain functions.
#pragma once

#include <optional>

#include "reticulum/bytes.h"

namespace reticulum {

Bytes bz2_compress(const Bytes& data);

// Decompresses one or more concatenated bz2 streams. nullopt when the input
// is not valid bz2, ends inside a stream, or would produce more than
// `max_size` bytes (checked while decompressing, so a small hostile input
// cannot make us allocate more than that).
std::optional<Bytes> bz2_decompress(const uint8_t* data, size_t size, size_t max_size);

}  // namespace reticulum
