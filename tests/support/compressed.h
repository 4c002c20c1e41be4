// Compressed bodies for tests of the fetcher's Content-Encoding handling.
#pragma once

#include <string>

namespace moorlet::testing {

// `data` deflated with zlib: gzip-wrapped for window_bits 31, zlib-wrapped
// ("deflate" as HTTP names it) for 15, at `level` (zlib's default, -1,
// unless given).
std::string compressed(const std::string& data, int window_bits, int level = -1);

}  // namespace moorlet::testing
